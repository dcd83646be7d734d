// DeviceInstanceMap: device interface path -> device instance identifier of every Bluetooth LE
// device interface the last enumeration examined (with a readable friendly name), in walk order.
// Process-wide and unlocked; open connections keep their own copy of their identifier, so a later
// enumeration may rebuild the map freely.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cardble {

struct InstanceEntry {
  std::string path;
  std::wstring instanceId;
};

const std::vector<InstanceEntry>& InstanceEntries();
void ClearInstanceIds();
// Appends without looking for an entry of the same path.
void AddInstanceId(const char* path, const wchar_t* instanceId);
// The identifier of the first entry whose path equals path exactly.
std::optional<std::wstring> FindInstanceId(const char* path);

}  // namespace cardble
