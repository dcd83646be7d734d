// setupapi.dll of the fake stack: the seven SetupAPI functions the platform imports, with their
// documented prototypes, served from the world's device lists. The record sizes are checked as
// SetupAPI checks them (the world refuses a cbSize that is not its own). When the process ends,
// every device list made and never destroyed is reported, and so is every device file still open
// (DevicePaths.h).
#include <atomic>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "seam/BluetoothLeTypes.h"
#include "tests/win32/fakestack/DevicePaths.h"
#include "tests/win32/fakestack/FakeKernel32.h"
#include "tests/win32/fakestack/FakeWorld.h"

namespace cardble::fakestack {
namespace {

// The sizes Windows expects in cbSize, independent of the library's own records.
constexpr std::uint32_t kDevInfoDataSize = sizeof(void*) == 8 ? 32 : 28;
constexpr std::uint32_t kDetailDataSize = sizeof(void*) == 8 ? 8 : 5;
static_assert(sizeof(DeviceInfoData) == kDevInfoDataSize);
static_assert(sizeof(DeviceInterfaceData) == kDevInfoDataSize);
static_assert(kInterfaceDetailFixedSize == kDetailDataSize);

constexpr Dword kErrorInvalidParameter = 87;
constexpr Dword kErrorInvalidUserBuffer = 1784;
constexpr Dword kDevpropTypeUint32 = 7;
constexpr Dword kDevpropTypeString = 18;
constexpr Dword kRegSz = 1;

class ListCount {
 public:
  ~ListCount() {
    if (const int left = live_.load())
      ReportLine("fake setupapi: " + std::to_string(left) + " device list(s) never destroyed");
    for (const std::string& file : RemoveDeviceFiles())
      ReportLine("fake setupapi: device file " + file + " never closed");
  }
  void Made() { ++live_; }
  void Destroyed() { --live_; }

 private:
  std::atomic<int> live_{0};
};
ListCount lists;

Handle ToWorld(WinHandle set) { return reinterpret_cast<Handle>(set); }

WinBool Fail(Dword error) {
  SetLastError(error);
  return 0;
}

// A world answer as SetupAPI gives it: TRUE, or FALSE with the thread's last error set.
WinBool Answer(bool done) { return done ? 1 : Fail(World().GetLastError()); }

// The world's path of an interface, through a record of the world's own size.
std::optional<std::string> WorldPath(Handle set, const DeviceInterfaceData* iface,
                                     std::uint32_t required, DeviceInfoData* info) {
  std::vector<char> record(required);
  std::memcpy(record.data(), &kDetailDataSize, sizeof kDetailDataSize);
  if (!World().GetDeviceInterfaceDetail(set, iface, record.data(), required, nullptr, info))
    return std::nullopt;
  return std::string(record.data() + kInterfaceDetailPathOffset);
}

}  // namespace
}  // namespace cardble::fakestack

using namespace cardble;
using namespace cardble::fakestack;

extern "C" {

WinHandle CARDBLE_WINAPI SetupDiGetClassDevsW(const Guid* classGuid, const wchar_t* enumerator,
                                              WinHandle /*parent*/, Dword flags) {
  if (classGuid == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kInvalidHandleValue;
  }
  const Handle set = World().GetClassDevs(*classGuid, enumerator, flags);
  if (set == kInvalidHandle) {
    SetLastError(World().GetLastError());
    return kInvalidHandleValue;
  }
  lists.Made();
  return reinterpret_cast<WinHandle>(set);
}

WinBool CARDBLE_WINAPI SetupDiEnumDeviceInfo(WinHandle set, Dword index, DeviceInfoData* info) {
  return Answer(World().EnumDeviceInfo(ToWorld(set), index, info));
}

WinBool CARDBLE_WINAPI SetupDiEnumDeviceInterfaces(WinHandle set, const DeviceInfoData* device,
                                                   const Guid* classGuid, Dword index,
                                                   DeviceInterfaceData* iface) {
  if (classGuid == nullptr) return Fail(kErrorInvalidParameter);
  if (device != nullptr && device->cbSize != kDevInfoDataSize) return Fail(kErrorInvalidUserBuffer);
  return Answer(World().EnumDeviceInterfaces(ToWorld(set), device, *classGuid, index, iface));
}

// The path handed out is the device file's (DevicePaths.h), so the sizes are those of that path;
// the world checks the interface, the records and its scripted faults.
WinBool CARDBLE_WINAPI SetupDiGetDeviceInterfaceDetailA(WinHandle set,
                                                        const DeviceInterfaceData* iface,
                                                        void* detail, Dword detailSize,
                                                        Dword* requiredSize, DeviceInfoData* info) {
  std::uint32_t worldRequired = 0;
  if (World().GetDeviceInterfaceDetail(ToWorld(set), iface, nullptr, 0, &worldRequired, nullptr) ||
      World().GetLastError() != kErrorInsufficientBuffer)
    return Answer(false);
  const std::size_t worldLength = worldRequired - kInterfaceDetailPathOffset - 1;
  const auto required =
      static_cast<Dword>(kInterfaceDetailPathOffset + FilePathLength(worldLength) + 1);
  if (requiredSize != nullptr) *requiredSize = required;
  if (detail == nullptr)
    return Fail(detailSize == 0 ? kErrorInsufficientBuffer : kErrorInvalidUserBuffer);
  std::uint32_t cbSize = 0;
  if (detailSize >= sizeof cbSize) std::memcpy(&cbSize, detail, sizeof cbSize);
  if (cbSize != kDetailDataSize) return Fail(kErrorInvalidUserBuffer);
  if (detailSize < required) return Fail(kErrorInsufficientBuffer);
  const std::optional<std::string> worldPath = WorldPath(ToWorld(set), iface, worldRequired, info);
  if (!worldPath) return Answer(false);
  const std::string path = DeviceFile(*worldPath);
  std::memcpy(static_cast<char*>(detail) + kInterfaceDetailPathOffset, path.c_str(),
              path.size() + 1);
  return 1;
}

WinBool CARDBLE_WINAPI SetupDiGetDevicePropertyW(WinHandle set, const DeviceInfoData* info,
                                                 const DevicePropertyKey* key, Dword* propertyType,
                                                 void* buffer, Dword bufferSize,
                                                 Dword* requiredSize, Dword flags) {
  if (flags != 0) return Fail(kErrorInvalidFlags);
  if (key == nullptr || propertyType == nullptr) return Fail(kErrorInvalidUserBuffer);
  if (info != nullptr && info->cbSize != kDevInfoDataSize) return Fail(kErrorInvalidUserBuffer);
  if (!World().GetDeviceProperty(ToWorld(set), info, *key, buffer, bufferSize))
    return Answer(false);
  const bool isStatus = key->fmtid == kDevpkeyDeviceDevNodeStatus.fmtid &&
                        key->pid == kDevpkeyDeviceDevNodeStatus.pid;
  *propertyType = isStatus ? kDevpropTypeUint32 : kDevpropTypeString;
  if (requiredSize != nullptr)
    *requiredSize =
        isStatus ? sizeof(std::uint32_t)
                 : static_cast<Dword>((std::wcslen(static_cast<const wchar_t*>(buffer)) + 1) *
                                      sizeof(wchar_t));
  return 1;
}

WinBool CARDBLE_WINAPI SetupDiGetDeviceRegistryPropertyA(WinHandle set, const DeviceInfoData* info,
                                                         Dword property, Dword* registryType,
                                                         void* buffer, Dword bufferSize,
                                                         Dword* requiredSize) {
  if (info != nullptr && info->cbSize != kDevInfoDataSize) return Fail(kErrorInvalidUserBuffer);
  if (!World().GetDeviceRegistryProperty(ToWorld(set), info, property, buffer, bufferSize))
    return Answer(false);
  if (registryType != nullptr) *registryType = kRegSz;
  if (requiredSize != nullptr)
    *requiredSize = static_cast<Dword>(std::strlen(static_cast<const char*>(buffer)) + 1);
  return 1;
}

WinBool CARDBLE_WINAPI SetupDiDestroyDeviceInfoList(WinHandle set) {
  if (!World().DestroyDeviceInfoList(ToWorld(set))) return Answer(false);
  lists.Destroyed();
  return 1;
}

}  // extern "C"
