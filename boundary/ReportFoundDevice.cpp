#include "boundary/ReportFoundDevice.h"

#include <cstddef>
#include <string>

#include "boundary/DeviceRegistry.h"
#include "boundary/ReaderServices.h"

// The record is 36 bytes where pointers are 32-bit, as its size field says, with no gaps.
static_assert(sizeof(void*) != 4 || sizeof(DeviceFoundInfo) == 36);
static_assert(offsetof(DeviceFoundInfo, prefix) == 4);
static_assert(offsetof(DeviceFoundInfo, friendlyName) == 4 + sizeof(void*));
static_assert(offsetof(DeviceFoundInfo, serviceUuid) == 4 + 2 * sizeof(void*));
static_assert(offsetof(DeviceFoundInfo, reserved1) == 20 + 2 * sizeof(void*));
static_assert(offsetof(DeviceFoundInfo, reserved2) == 24 + 2 * sizeof(void*));

namespace cardble {
namespace {
constexpr std::uint32_t kDeviceFoundInfoSize = 36;
}  // namespace

bool ReportFoundDevice(DeviceFoundCallback callback, char* path, char* friendlyName, void*,
                       const Guid* serviceUuid, std::int32_t reserved1, std::int32_t reserved2) {
  DeviceFoundInfo info{};
  info.size = kDeviceFoundInfoSize;
  info.prefix = ConnectionPrefix(*serviceUuid);
  info.friendlyName = friendlyName;
  info.serviceUuid = *serviceUuid;
  info.reserved1 = reserved1;
  info.reserved2 = reserved2;
  const char* name = AddRegistryEntry(std::string(info.prefix) + friendlyName, path);
  callback(name, &info);
  return false;
}

}  // namespace cardble
