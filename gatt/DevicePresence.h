// Whether a Bluetooth LE device is still there, as the presence poll of a connection asks it.
#pragma once

#include <optional>
#include <string>

namespace cardble {

enum class Presence {
  kPresent,
  kGone,
  kUnknown,  // the device list could not be had; the device may well be there
};

// Looks the device up among the present Bluetooth LE device interfaces by its instance
// identifier (without one: every present interface, and the first decides). An empty set or a
// status marked disconnected is gone; an unreadable status counts as present.
Presence QueryPresence(const std::optional<std::wstring>& instanceId);

}  // namespace cardble
