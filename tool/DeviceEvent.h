// What a simulated device saw, as an event: a write, a read (with the value it answered), a
// descriptor write or a notification it sent. Registrations are the platform's bookkeeping, not
// traffic with the device, and make no event.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/sim/SimWorld.h"
#include "tool/Event.h"

namespace cardble::tool {

// names: friendly names by device index; an empty one (or none) leaves device_name out.
std::optional<Event> DeviceEvent(const sim::Record& record, const std::vector<std::string>& names);

}  // namespace cardble::tool
