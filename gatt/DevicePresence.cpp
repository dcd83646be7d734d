#include "gatt/DevicePresence.h"

#include <cstring>

#include "seam/NoThrow.h"
#include "seam/Platform.h"

namespace cardble {
namespace {

constexpr std::uint32_t kStatusBufferBytes = 2048;

Presence AskPresence(const std::optional<std::wstring>& instanceId) {
  Platform& platform = SeamPlatform();
  const Handle set = platform.GetClassDevs(kGuidBluetoothLeDeviceInterface,
                                           instanceId ? instanceId->c_str() : nullptr,
                                           kDigcfPresent | kDigcfDeviceInterface);
  if (set == kInvalidHandle) return Presence::kUnknown;
  Presence presence = Presence::kGone;
  DeviceInfoData info{};
  info.cbSize = sizeof info;
  if (platform.EnumDeviceInfo(set, 0, &info)) {
    alignas(std::uint32_t) unsigned char status[kStatusBufferBytes] = {};
    // A status that could not be read says nothing either way: it is asked for again like a
    // device list that could not be had.
    if (platform.GetDeviceProperty(set, &info, kDevpkeyDeviceDevNodeStatus, status,
                                   sizeof status)) {
      std::uint32_t flags = 0;
      std::memcpy(&flags, status, sizeof flags);
      presence = (flags & kDnDeviceDisconnected) == 0 ? Presence::kPresent : Presence::kGone;
    } else {
      presence = Presence::kUnknown;
    }
  }
  platform.DestroyDeviceInfoList(set);
  return presence;
}

}  // namespace

// A platform layer that throws has not given the list either.
Presence QueryPresence(const std::optional<std::wstring>& instanceId) {
  return AnswerOrFailure(Presence::kUnknown, [&] { return AskPresence(instanceId); });
}

}  // namespace cardble
