#include "gatt/DevicePresence.h"

#include <cstring>

#include "gatt/Platform.h"

namespace cardble {
namespace {
constexpr std::uint32_t kStatusBufferBytes = 2048;
}  // namespace

bool DevicePresent(const std::optional<std::wstring>& instanceId) {
  Platform& platform = SeamPlatform();
  const Handle set = platform.GetClassDevs(kGuidBluetoothLeDeviceInterface,
                                           instanceId ? instanceId->c_str() : nullptr,
                                           kDigcfPresent | kDigcfDeviceInterface);
  if (set == kInvalidHandle) return false;
  bool present = false;
  DeviceInfoData info{};
  info.cbSize = sizeof info;
  if (platform.EnumDeviceInfo(set, 0, &info)) {
    alignas(std::uint32_t) unsigned char status[kStatusBufferBytes] = {};
    platform.GetDeviceProperty(set, &info, kDevpkeyDeviceDevNodeStatus, status, sizeof status);
    std::uint32_t flags = 0;
    std::memcpy(&flags, status, sizeof flags);
    present = (flags & kDnDeviceDisconnected) == 0;
  }
  platform.DestroyDeviceInfoList(set);
  return present;
}

}  // namespace cardble
