// Whether a Bluetooth LE device is still there, as the presence poll of a connection asks it.
#pragma once

#include <optional>
#include <string>

namespace cardble {

// Looks the device up among the present Bluetooth LE device interfaces by its instance
// identifier (without one: every present interface, and the first decides). A failed query, an
// empty set or a status marked disconnected count as gone; an unreadable status as present.
bool DevicePresent(const std::optional<std::wstring>& instanceId);

}  // namespace cardble
