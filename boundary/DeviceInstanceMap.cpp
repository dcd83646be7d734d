#include "boundary/DeviceInstanceMap.h"

namespace cardble {
namespace {
std::vector<InstanceEntry>& InstanceMap() {
  static std::vector<InstanceEntry> entries;
  return entries;
}
}  // namespace

const std::vector<InstanceEntry>& InstanceEntries() { return InstanceMap(); }

void ClearInstanceIds() { InstanceMap().clear(); }

void AddInstanceId(const char* path, const wchar_t* instanceId) {
  InstanceMap().push_back({path, instanceId});
}

std::optional<std::wstring> FindInstanceId(const char* path) {
  for (const InstanceEntry& entry : InstanceMap())
    if (entry.path == path) return entry.instanceId;
  return std::nullopt;
}

}  // namespace cardble
