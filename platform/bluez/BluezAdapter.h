// What stands between the library and the readers before any reader is asked: no system bus, a
// bus policy that refuses this process, bluetoothd not running, no adapter, the adapter powered
// off. Each is a Windows error code, for the core's answers, and a cause in words, for the
// diagnostics log. And the adapter whose devices are listed: the one CARDBLE_ADAPTER names
// ("hci1"), else the first powered one.
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/bluez/BluezObjects.h"

namespace cardble::bluez {

inline constexpr std::uint32_t kErrorAccessDenied = 5;         // ERROR_ACCESS_DENIED
inline constexpr std::uint32_t kErrorNotReady = 21;            // ERROR_NOT_READY
inline constexpr std::uint32_t kErrorDevNotExist = 55;         // ERROR_DEV_NOT_EXIST
inline constexpr std::uint32_t kErrorServiceNotActive = 1062;  // ERROR_SERVICE_NOT_ACTIVE

struct BluezProblem {
  std::uint32_t error = 0;
  std::string cause;
};

inline constexpr const char* kAdapterVariable = "CARDBLE_ADAPTER";

// The problem of a system bus that could not be connected to.
BluezProblem ProblemOfBusConnection(const sdbus::Error& error);
// The problem a failed call to bluetoothd names: not running, refused by the bus, not answering.
BluezProblem ProblemOfBluezCall(const sdbus::Error& error);
// wanted: CARDBLE_ADAPTER's value ("hci1", or the adapter's object path), if set. The adapter's
// object path, or why there is none to use.
std::variant<std::string, BluezProblem> ChooseAdapter(const std::vector<AdapterView>& adapters,
                                                      const std::optional<std::string>& wanted);
// The problem of a device's adapter (gone, or powered off), if it has one.
std::optional<BluezProblem> ProblemOfDeviceAdapter(const std::vector<AdapterView>& adapters,
                                                   const std::string& adapter);

}  // namespace cardble::bluez
