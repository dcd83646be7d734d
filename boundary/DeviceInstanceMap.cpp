/*
 * Keeps the path and instance identifier pairs that the enumeration records and OpenDeviceContext
 * looks up. The free functions forward to the one map in LibraryState.
 */
#include "boundary/DeviceInstanceMap.h"

#include "boundary/LibraryState.h"

namespace cardble {

void DeviceInstanceMap::Add(const char* path, const wchar_t* instanceId) {
  Append({path, instanceId});
}

std::optional<std::wstring> DeviceInstanceMap::FindInstanceId(const char* path) const {
  // Compares the text of the paths, not the pointers. With a path added twice the older entry
  // wins, and the caller gets a copy that outlives a Clear.
  const InstanceEntry* found =
      FindFirst([path](const InstanceEntry& entry) { return entry.path == path; });
  if (found == nullptr) return std::nullopt;
  return found->instanceId;
}

const std::deque<InstanceEntry>& InstanceEntries() { return TheLibraryState().instances.Entries(); }

void ClearInstanceIds() { TheLibraryState().instances.Clear(); }

void AddInstanceId(const char* path, const wchar_t* instanceId) {
  TheLibraryState().instances.Add(path, instanceId);
}

std::optional<std::wstring> FindInstanceId(const char* path) {
  return TheLibraryState().instances.FindInstanceId(path);
}

}  // namespace cardble
