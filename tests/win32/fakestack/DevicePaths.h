// Device interface paths of the fake stack. The world names an interface "\\?\bthle#dev_01#{...}",
// but the platform opens the path it is given with kernel32's CreateFileA, which opens only what
// exists. So each path handed out is that of a real, empty file in a folder of this process
// (%TEMP%\cardble-devices-<process id>\ and the world's name without "\\?\"), and the GATT
// stand-ins find the world's interface behind a kernel handle by the name of its file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tests/win32/fakestack/FakeKernel32.h"

namespace cardble::fakestack {

// The length of the file path that stands for a world path of worldLength characters.
std::size_t FilePathLength(std::size_t worldLength);
// The file path for a world path; the file is made when missing.
std::string DeviceFile(const std::string& worldPath);
// The world path behind an opened device file; nullopt when the handle is not an open file.
std::optional<std::string> WorldPathOf(WinHandle file);
// Removes the device files made so far and their folder; answers the names of those that are
// still open: the platform opens them without sharing deletion, so a handle never closed keeps
// its file.
std::vector<std::string> RemoveDeviceFiles();

}  // namespace cardble::fakestack
