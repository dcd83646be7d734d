/*
 * Maps each world path to a file on disk and back, keyed by the text after the prefix. DeviceFile
 * creates the file and notes its path in one process-wide set under a lock, while WorldPathOf
 * needs no such record and rebuilds the world path from the handle's file name. RemoveDeviceFiles
 * belongs after the last DeviceFile call, since the folder is made only once.
 */
#include "tests/win32/fakestack/DevicePaths.h"

#include <mutex>
#include <set>
#include <vector>

namespace cardble::fakestack {
namespace {

const std::string kWorldPrefix = "\\\\?\\";
constexpr Dword kErrorSharingViolation = 32;

std::string MakeFolder() {
  std::vector<char> temp(1024);
  const Dword length = GetTempPathA(static_cast<Dword>(temp.size()), temp.data());
  // A failed call gives 0 and a short buffer gives the size needed; both leave the prefix empty,
  // so the folder becomes relative to the current directory.
  std::string path(temp.data(), length < temp.size() ? length : 0);
  path += "cardble-devices-" + std::to_string(GetCurrentProcessId()) + "\\";
  CreateDirectoryA(path.c_str(), nullptr);
  return path;
}

// Never destroyed: the report at the process's end still reads it.
struct DeviceFiles {
  std::mutex lock;
  std::set<std::string> paths;
  const std::string folder = MakeFolder();
};
DeviceFiles& Files() {
  static DeviceFiles* const files = new DeviceFiles;
  return *files;
}

const std::string& Folder() { return Files().folder; }

std::string FileName(const std::string& worldPath) {
  return worldPath.compare(0, kWorldPrefix.size(), kWorldPrefix) == 0
             ? worldPath.substr(kWorldPrefix.size())
             : worldPath;
}

}  // namespace

// The world length must include the four-character prefix: with a folder of 40 characters, 30
// become 40 + 30 - 4 = 66.
std::size_t FilePathLength(std::size_t worldLength) {
  return Folder().size() + worldLength - kWorldPrefix.size();
}

std::string DeviceFile(const std::string& worldPath) {
  const std::string path = Folder() + FileName(worldPath);
  WinHandle file = CreateFileA(path.c_str(), 0, 0, nullptr, kCreateAlways, 0, nullptr);
  if (file != kInvalidHandleValue) CloseHandle(file);
  std::lock_guard<std::mutex> held(Files().lock);
  Files().paths.insert(path);
  return path;
}

std::optional<std::string> WorldPathOf(WinHandle file) {
  std::vector<char> path(1024);
  const Dword length =
      GetFinalPathNameByHandleA(file, path.data(), static_cast<Dword>(path.size()), 0);
  if (length == 0 || length >= path.size()) return std::nullopt;
  const std::string found(path.data(), length);
  // Only the last component counts, so it does not matter how the system spells the folder.
  return kWorldPrefix + found.substr(found.find_last_of('\\') + 1);
}

std::vector<std::string> RemoveDeviceFiles() {
  DeviceFiles& files = Files();
  std::lock_guard<std::mutex> held(files.lock);
  std::vector<std::string> open;
  for (const std::string& path : files.paths)
    if (DeleteFileA(path.c_str()) == 0 && GetLastError() == kErrorSharingViolation)
      open.push_back(path.substr(files.folder.size()));
  files.paths.clear();
  RemoveDirectoryA(Folder().c_str());
  return open;
}

}  // namespace cardble::fakestack
