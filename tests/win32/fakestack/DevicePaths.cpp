#include "tests/win32/fakestack/DevicePaths.h"

#include <vector>

namespace cardble::fakestack {
namespace {

const std::string kWorldPrefix = "\\\\?\\";

const std::string& Folder() {
  static const std::string folder = [] {
    std::vector<char> temp(1024);
    const Dword length = GetTempPathA(static_cast<Dword>(temp.size()), temp.data());
    std::string path(temp.data(), length < temp.size() ? length : 0);
    path += "cardble-devices-" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(path.c_str(), nullptr);
    return path;
  }();
  return folder;
}

std::string FileName(const std::string& worldPath) {
  return worldPath.compare(0, kWorldPrefix.size(), kWorldPrefix) == 0
             ? worldPath.substr(kWorldPrefix.size())
             : worldPath;
}

}  // namespace

std::size_t FilePathLength(std::size_t worldLength) {
  return Folder().size() + worldLength - kWorldPrefix.size();
}

std::string DeviceFile(const std::string& worldPath) {
  const std::string path = Folder() + FileName(worldPath);
  WinHandle file = CreateFileA(path.c_str(), 0, 0, nullptr, kCreateAlways, 0, nullptr);
  if (file != kInvalidHandleValue) CloseHandle(file);
  return path;
}

std::optional<std::string> WorldPathOf(WinHandle file) {
  std::vector<char> path(1024);
  const Dword length =
      GetFinalPathNameByHandleA(file, path.data(), static_cast<Dword>(path.size()), 0);
  if (length == 0 || length >= path.size()) return std::nullopt;
  const std::string found(path.data(), length);
  return kWorldPrefix + found.substr(found.find_last_of('\\') + 1);
}

}  // namespace cardble::fakestack
