#include "boundary/EnumReaderInterfaces.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include "base/DiagnosticLog.h"
#include "boundary/DeviceInstanceMap.h"
#include "boundary/FamilyTable.h"
#include "boundary/OpenDeviceServices.h"
#include "gatt/GattDeviceContext.h"
#include "gatt/InterfaceDetail.h"
#include "seam/Platform.h"

namespace cardble {
namespace {

constexpr std::uint32_t kInstanceIdBytes = 2048;
constexpr std::uint32_t kFriendlyNameBytes = 260;

// The working buffers of the walk, reused for every interface.
struct WalkBuffers {
  // The size is given in bytes, so the element count depends on wchar_t: 1024 elements where it is
  // two bytes wide.
  wchar_t instanceId[kInstanceIdBytes / sizeof(wchar_t)];
  char friendlyName[kFriendlyNameBytes];
  BthLeGattService services[GattDeviceContext::kMaxServices];
  std::uint16_t serviceCount;
};

enum class Examined { kDone, kVisitorEnded };

void ReadInstanceId(Handle set, const DeviceInfoData& device, WalkBuffers& buffers) {
  std::memset(buffers.instanceId, 0, sizeof buffers.instanceId);
  SeamPlatform().GetDeviceProperty(set, &device, kDevpkeyDeviceInstanceId, buffers.instanceId,
                                   sizeof buffers.instanceId);
  buffers.instanceId[std::size(buffers.instanceId) - 1] = L'\0';
}

bool ReadFriendlyName(Handle set, const DeviceInfoData& device, WalkBuffers& buffers) {
  std::memset(buffers.friendlyName, 0, sizeof buffers.friendlyName);
  if (!SeamPlatform().GetDeviceRegistryProperty(set, &device, kSpdrpFriendlyName,
                                                buffers.friendlyName, sizeof buffers.friendlyName))
    return false;
  buffers.friendlyName[sizeof buffers.friendlyName - 1] = '\0';
  return true;
}

// A failed open or query leaves no services. The interface is recorded whether or not its device
// opens.
void ReadServices(const char* path, WalkBuffers& buffers) {
  AddInstanceId(path, buffers.instanceId);
  Handle device = kInvalidHandle;
  OpenDeviceServices(path, &device, buffers.services, &buffers.serviceCount,
                     "EnumDevices: services not listed");
  // The handle decides, not the result of OpenDeviceServices: a device that opened but whose
  // service query failed must still be closed.
  if (device != kInvalidHandle) SeamPlatform().CloseHandle(device);
}

// At info, every device examined says whether it was reported and, when not, why: the first thing
// a host developer asks is why a reader is not listed.
Examined VisitReaderServices(char* path, void* context, const EnumVisitor& visitor,
                             WalkBuffers& buffers) {
  const int count = std::min<int>(buffers.serviceCount, GattDeviceContext::kMaxServices);
  bool reported = false;
  for (int i = 0; i < count; ++i) {
    const Guid* reader = MatchReaderService(buffers.services[i].ServiceUuid);
    if (reader == nullptr) continue;
    reported = true;
    CARDBLE_LOG(LogLevel::kInfo, "EnumDevices: \"%s\" (%s): reported", buffers.friendlyName, path);
    if (visitor(path, buffers.friendlyName, context, reader, 0, 0)) return Examined::kVisitorEnded;
  }
  if (!reported)
    CARDBLE_LOG(LogLevel::kInfo,
                "EnumDevices: \"%s\" (%s): not reported, none of its %d listed service(s) is a "
                "reader's",
                buffers.friendlyName, path, count);
  return Examined::kDone;
}

Examined ExamineInterface(Handle set, const DeviceInfoData& device,
                          const DeviceInterfaceData& iface, void* context,
                          const EnumVisitor& visitor, WalkBuffers& buffers) {
  InterfaceDetail detail;
  InterfaceDetail::Result fetched = InterfaceDetail::Result::kNoMemory;
  for (int i = 0; i < kDetailAllocationTries && fetched == InterfaceDetail::Result::kNoMemory; ++i)
    fetched = detail.Fetch(set, iface);
  if (fetched != InterfaceDetail::Result::kFetched) {
    CARDBLE_LOG(LogLevel::kInfo,
                "EnumDevices: an interface not reported: its path could not be read");
    return Examined::kDone;
  }
  ReadInstanceId(set, device, buffers);
  if (!ReadFriendlyName(set, device, buffers)) {
    CARDBLE_LOG(LogLevel::kInfo, "EnumDevices: %s: not reported, it has no friendly name",
                detail.Path());
    return Examined::kDone;
  }
  // The visitor gets a path it may not keep; the detail record holds it until the walk moves on.
  char* path = const_cast<char*>(detail.Path());
  ReadServices(path, buffers);
  return VisitReaderServices(path, context, visitor, buffers);
}

// The device list is released however the walk ends, an exception included.
class DeviceList {
 public:
  explicit DeviceList(Handle set) : set_(set) {}
  ~DeviceList() {
    if (set_ != kInvalidHandle) SeamPlatform().DestroyDeviceInfoList(set_);
  }
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;
  Handle Get() const { return set_; }

 private:
  const Handle set_;
};

}  // namespace

std::int32_t EnumReaderInterfaces(void* context, const EnumVisitor& visitor) {
  Platform& platform = SeamPlatform();
  ClearInstanceIds();
  auto buffers = std::make_unique<WalkBuffers>();
  const DeviceList list(platform.GetClassDevs(kGuidBluetoothLeDeviceInterface, nullptr,
                                              kDigcfPresent | kDigcfDeviceInterface));
  const Handle set = list.Get();
  if (set == kInvalidHandle) {
    CARDBLE_LOG(LogLevel::kError, "EnumDevices: the platform gave no device list, last error %u%s",
                static_cast<unsigned>(platform.GetLastError()), LastErrorCauseSuffix().c_str());
    return 0;
  }
  std::int32_t count = 0;
  DeviceInfoData device{};
  device.cbSize = sizeof device;
  for (std::uint32_t d = 0; platform.EnumDeviceInfo(set, d, &device); ++d) {
    DeviceInterfaceData iface{};
    iface.cbSize = sizeof iface;
    for (std::uint32_t i = 0;
         platform.EnumDeviceInterfaces(set, &device, kGuidBluetoothLeDeviceInterface, i, &iface);
         ++i) {
      const Examined examined = ExamineInterface(set, device, iface, context, visitor, *buffers);
      ++count;
      if (examined == Examined::kVisitorEnded) return count;
    }
  }
  if (count == 0)
    CARDBLE_LOG(LogLevel::kInfo,
                "EnumDevices: the platform lists no Bluetooth LE device (a reader is listed once "
                "paired with this computer)");
  return count;
}

}  // namespace cardble
