// DeviceRegistry: connection name -> device interface path of every reader the last EnumDevices
// reported, in report order. Entries are never merged, so one name or path may occur twice.
// Unlocked: EnumDevices and OpenConnection are called from one thread at a time.
//
// The free functions work on the registry of the loaded library (LibraryState).
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "boundary/EntrySequence.h"

namespace cardble {

struct RegistryEntry {
  std::string name;
  std::string path;
};

class DeviceRegistry : public EntrySequence<RegistryEntry> {
 public:
  // Appends an entry; the returned name stays where it is until the next Clear.
  const char* Add(std::string name, std::string path);
  // The first entry (in report order) whose name, or else whose path, equals name exactly: the
  // entry's path (a path given is answered as itself). nullopt when none does.
  std::optional<std::string> FindDevicePath(const char* name) const;
};

// Read-only view, in report order.
const std::deque<RegistryEntry>& RegistryEntries();
void ClearDeviceRegistry();
const char* AddRegistryEntry(std::string name, std::string path);
std::optional<std::string> FindDevicePath(const char* name);

}  // namespace cardble
