#include "boundary/DeviceRegistry.h"

namespace cardble {
namespace {
// A deque keeps every entry in place while others are appended: the names handed to the host
// must stay valid until the next enumeration.
std::deque<RegistryEntry>& Registry() {
  static std::deque<RegistryEntry> entries;
  return entries;
}
}  // namespace

const std::deque<RegistryEntry>& RegistryEntries() { return Registry(); }

void ClearDeviceRegistry() { Registry().clear(); }

const char* AddRegistryEntry(std::string name, std::string path) {
  Registry().push_back({std::move(name), std::move(path)});
  return Registry().back().name.c_str();
}

std::optional<std::string> FindDevicePath(const char* name) {
  for (const RegistryEntry& entry : Registry()) {
    if (entry.name == name || entry.path == name) return entry.path;
  }
  return std::nullopt;
}

}  // namespace cardble
