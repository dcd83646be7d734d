#include "gatt/DeviceServices.h"

#include <vector>

#include "base/Uuid.h"
#include "gatt/InterfaceDetail.h"
#include "seam/NoThrow.h"
#include "seam/Platform.h"

namespace cardble {
namespace {

constexpr std::uint32_t kServiceHandlesPauseMs = 200;
constexpr std::uint32_t kDeviceHandlePauseMs = 800;
constexpr std::uint32_t kPropertyBufferBytes = 2048;

bool BelongsToDevice(Handle set, const DeviceInfoData& info, const std::wstring& instanceId) {
  std::vector<wchar_t> parent(kPropertyBufferBytes / sizeof(wchar_t), L'\0');
  SeamPlatform().GetDeviceProperty(set, &info, kDevpkeyDeviceParent, parent.data(),
                                   kPropertyBufferBytes);
  parent.back() = L'\0';
  return SeamPlatform().StrCmpIW(parent.data(), instanceId.c_str()) == 0;
}

// The first interface of the device, of the service's class, whose path opens.
Handle OpenFirstInterface(Handle set, const DeviceInfoData& info, const Guid& serviceClass) {
  Platform& platform = SeamPlatform();
  DeviceInterfaceData iface{};
  iface.cbSize = sizeof iface;
  InterfaceDetail detail;
  for (std::uint32_t i = 0; platform.EnumDeviceInterfaces(set, &info, serviceClass, i, &iface);
       ++i) {
    if (detail.Fetch(set, iface) != InterfaceDetail::Result::kFetched) continue;
    const Handle handle = platform.CreateFile(detail.Path(), kGenericRead | kGenericWrite,
                                              kFileShareRead | kFileShareWrite, kOpenExisting);
    if (handle != kInvalidHandle) return handle;
  }
  return kInvalidHandle;
}

Handle OpenServiceInterface(const Guid& serviceClass, const std::wstring& instanceId) {
  Platform& platform = SeamPlatform();
  const Handle set =
      platform.GetClassDevs(serviceClass, nullptr, kDigcfPresent | kDigcfDeviceInterface);
  if (set == kInvalidHandle) return kInvalidHandle;
  Handle handle = kInvalidHandle;
  DeviceInfoData info{};
  info.cbSize = sizeof info;
  // The handle is tested first, so a successful open ends the loop before another entry is asked
  // for; a matching entry that yields no handle lets the search go on.
  for (std::uint32_t d = 0; handle == kInvalidHandle && platform.EnumDeviceInfo(set, d, &info); ++d)
    if (BelongsToDevice(set, info, instanceId))
      handle = OpenFirstInterface(set, info, serviceClass);
  platform.DestroyDeviceInfoList(set);
  return handle;
}

}  // namespace

Handle OpenService(GattDeviceContext* context, const Guid& service) {
  for (int i = 0; i < context->serviceCount; ++i)
    if (UuidMatches(context->services[i].ServiceUuid, service)) return OpenServiceAt(context, i);
  return kInvalidHandle;
}

Handle OpenServiceAt(GattDeviceContext* context, int index) {
  if (const auto cached = context->serviceHandles.find(index);
      cached != context->serviceHandles.end())
    return cached->second;
  if (!context->instanceId || index < 0 || index >= context->serviceCount) return kInvalidHandle;
  return AnswerOrFailure(kInvalidHandle, [&] {
    // The cache's entry is made first, so that a handle once opened always finds its place.
    auto entry = context->serviceHandles.try_emplace(index, kInvalidHandle).first;
    entry->second =
        OpenServiceInterface(WidenUuid(context->services[index].ServiceUuid), *context->instanceId);
    const Handle handle = entry->second;
    // Left in place, the entry would be answered as a cached handle; with it gone, the next call
    // for this index searches again.
    if (handle == kInvalidHandle) context->serviceHandles.erase(entry);
    return handle;
  });
}

// Registrations end while the service handles are still open, and the device handle is closed
// last. The call blocks for 200 ms even with nothing open, and for 1000 ms in pauses (200 + 800)
// when a device was open.
void CloseDevice(GattDeviceContext* context) {
  Platform& platform = SeamPlatform();
  context->EndRegistrations();
  for (const auto& [index, handle] : context->serviceHandles) platform.CloseHandle(handle);
  context->serviceHandles.clear();
  platform.Sleep(kServiceHandlesPauseMs);
  if (context->deviceHandle != kInvalidHandle) {
    platform.CloseHandle(context->deviceHandle);
    platform.Sleep(kDeviceHandlePauseMs);
    context->deviceHandle = kInvalidHandle;
  }
  // With a count of 0 and no cached handles, OpenServiceAt answers kInvalidHandle for every index
  // until the context lists services again.
  context->serviceCount = 0;
  context->characteristicCount = 0;
}

void DiscardContext(GattDeviceContext* context) {
  if (context == nullptr) return;
  if (context->deviceHandle != kInvalidHandle) SeamPlatform().CloseHandle(context->deviceHandle);
  ReleaseContext(context);
}

// A context that may not be released stays allocated, so a late callback still finds valid memory;
// the caller gives up its pointer in both cases.
void ReleaseContext(GattDeviceContext* context) {
  if (context->MayBeReleased()) delete context;
}

}  // namespace cardble
