// DeviceInstanceMap: device interface path -> device instance identifier of every Bluetooth LE
// device interface the last enumeration examined (with a readable friendly name), in walk order.
// Unlocked; open connections keep their own copy of their identifier, so a later enumeration may
// rebuild the map freely.
//
// The free functions work on the map of the loaded library (LibraryState).
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "boundary/EntrySequence.h"

namespace cardble {

struct InstanceEntry {
  std::string path;
  std::wstring instanceId;
};

class DeviceInstanceMap : public EntrySequence<InstanceEntry> {
 public:
  void Add(const char* path, const wchar_t* instanceId);
  // The identifier of the first entry whose path equals path exactly.
  std::optional<std::wstring> FindInstanceId(const char* path) const;
};

const std::deque<InstanceEntry>& InstanceEntries();
void ClearInstanceIds();
// Appends without looking for an entry of the same path.
void AddInstanceId(const char* path, const wchar_t* instanceId);
std::optional<std::wstring> FindInstanceId(const char* path);

}  // namespace cardble
