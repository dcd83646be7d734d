// What a simulated device saw, as an event: a write, a read (with the value it answered), a
// descriptor write or a notification it sent. Registrations are the platform's bookkeeping, not
// traffic with the device, and make no event.
#pragma once

#include <optional>

#include "platform/sim/SimWorld.h"
#include "tool/Event.h"

namespace cardble::tool {

std::optional<Event> DeviceEvent(const sim::Record& record);

}  // namespace cardble::tool
