#include "platform/bluez/BluezAdapter.h"

#include <algorithm>

namespace cardble::bluez {
namespace {

constexpr const char* kAdapterRoot = "/org/bluez/";

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string Names(const std::vector<AdapterView>& adapters) {
  std::string names;
  for (const AdapterView& adapter : adapters)
    names += (names.empty() ? "" : ", ") + NameOf(adapter.path);
  return names;
}

BluezProblem PoweredOff(const std::string& name) {
  return {kErrorNotReady, "the Bluetooth adapter " + name +
                              " is powered off (bluetoothctl power on, or rfkill unblock)"};
}

bool IsAccessDenied(const sdbus::Error& error) {
  return error.getName() == "org.freedesktop.DBus.Error.AccessDenied";
}

}  // namespace

BluezProblem ProblemOfBusConnection(const sdbus::Error& error) {
  if (IsAccessDenied(error))
    return {kErrorAccessDenied,
            "no permission to connect to the system bus: " + error.getMessage()};
  return {kErrorServiceNotActive, "no system bus: " + error.getMessage()};
}

BluezProblem ProblemOfBluezCall(const sdbus::Error& error) {
  if (IsAccessDenied(error))
    return {kErrorAccessDenied,
            "the system bus does not let this process talk to bluetoothd (its policy allows the "
            "bluetooth group, or root): " +
                error.getMessage()};
  if (error.getName() == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      error.getName() == "org.freedesktop.DBus.Error.NameHasNoOwner")
    return {kErrorServiceNotActive,
            "bluetoothd is not running: nothing owns org.bluez on the system bus (systemctl start "
            "bluetooth)"};
  return {kErrorServiceNotActive,
          "bluetoothd does not answer: " + error.getName() + ": " + error.getMessage()};
}

std::variant<std::string, BluezProblem> ChooseAdapter(const std::vector<AdapterView>& adapters,
                                                      const std::optional<std::string>& wanted) {
  if (wanted) {
    const std::string path = wanted->front() == '/' ? *wanted : kAdapterRoot + *wanted;
    const auto found =
        std::find_if(adapters.begin(), adapters.end(),
                     [&](const AdapterView& adapter) { return adapter.path == path; });
    if (found == adapters.end())
      return BluezProblem{kErrorDevNotExist,
                          "no Bluetooth adapter " + NameOf(path) + " (" + kAdapterVariable + "); " +
                              (adapters.empty() ? "there is none" : "there is " + Names(adapters))};
    if (!found->powered) return PoweredOff(NameOf(path));
    return path;
  }
  if (adapters.empty()) return BluezProblem{kErrorDevNotExist, "no Bluetooth adapter"};
  for (const AdapterView& adapter : adapters)
    if (adapter.powered) return adapter.path;
  if (adapters.size() == 1) return PoweredOff(NameOf(adapters.front().path));
  return BluezProblem{kErrorNotReady, "every Bluetooth adapter is powered off (" + Names(adapters) +
                                          "); bluetoothctl power on"};
}

std::optional<BluezProblem> ProblemOfDeviceAdapter(const std::vector<AdapterView>& adapters,
                                                   const std::string& adapter) {
  const auto found = std::find_if(adapters.begin(), adapters.end(),
                                  [&](const AdapterView& view) { return view.path == adapter; });
  if (found == adapters.end())
    return BluezProblem{kErrorDevNotExist, "no Bluetooth adapter " + NameOf(adapter)};
  if (!found->powered) return PoweredOff(NameOf(adapter));
  return std::nullopt;
}

}  // namespace cardble::bluez
