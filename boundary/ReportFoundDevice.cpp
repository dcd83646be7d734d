#include "boundary/ReportFoundDevice.h"

#include <string>

#include "boundary/DeviceRegistry.h"
#include "boundary/FamilyTable.h"
#include "hostabi/HostBoundary.h"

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
  CallHost("DeviceFoundCallback", host_step::NotRecorded{}, [&] { callback(name, &info); });
  return false;
}

}  // namespace cardble
