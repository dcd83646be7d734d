/*
 * Stores the name and path pairs that OpenConnection resolves. The free functions forward to the
 * one registry in LibraryState.
 */
#include "boundary/DeviceRegistry.h"

#include "boundary/LibraryState.h"

namespace cardble {

const char* DeviceRegistry::Add(std::string name, std::string path) {
  return Append({std::move(name), std::move(path)}).name.c_str();
}

std::optional<std::string> DeviceRegistry::FindDevicePath(const char* name) const {
  // One pass tests name and path together, so position decides: an older entry whose path matches
  // wins over a newer one whose name matches.
  const RegistryEntry* found = FindFirst(
      [name](const RegistryEntry& entry) { return entry.name == name || entry.path == name; });
  if (found == nullptr) return std::nullopt;
  return found->path;
}

const std::deque<RegistryEntry>& RegistryEntries() { return TheLibraryState().registry.Entries(); }

void ClearDeviceRegistry() { TheLibraryState().registry.Clear(); }

const char* AddRegistryEntry(std::string name, std::string path) {
  return TheLibraryState().registry.Add(std::move(name), std::move(path));
}

std::optional<std::string> FindDevicePath(const char* name) {
  return TheLibraryState().registry.FindDevicePath(name);
}

}  // namespace cardble
