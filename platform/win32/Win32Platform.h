// The platform seam over the real Windows functions: the kernel's threads, events, waits, sleeps,
// tick count and environment (Win32Kernel), and SetupAPI, CreateFileA/CloseHandle, the Bluetooth
// LE GATT functions (resolved at run time, see BluetoothGattApi), StrCmpIW and LocalAlloc
// (Win32Devices).
#pragma once

#include <map>
#include <mutex>

#include "seam/Platform.h"

namespace cardble::win32 {

// The kernel's threads, events, waits, sleeps, tick count and environment.
class Win32Kernel : public virtual KernelServices {
 public:
  Handle StartThread(std::function<void()> body) override;
  void JoinThread(Handle thread) override;
  void DetachThread(Handle thread) override;
  bool IsCurrentThread(Handle thread) override;
  Handle CreateEvent(bool manualReset, bool initialState) override;
  bool SetEvent(Handle event) override;
  bool CloseEvent(Handle event) override;
  std::uint32_t WaitForSingleObjectEx(Handle event, std::uint32_t milliseconds,
                                      bool alertable) override;
  void Sleep(std::uint32_t milliseconds) override;
  std::uint32_t GetTickCount() override;
  bool AppendToFile(const char* path, const void* bytes, std::size_t count) override;
  std::uint32_t GetEnvironmentVariable(const char* name, char* buffer, std::uint32_t size) override;
};

// SetupAPI, CreateFileA/CloseHandle, the Bluetooth LE GATT functions and StrCmpIW/LocalAlloc.
class Win32Devices : public virtual DeviceApi {
 public:
  Handle GetClassDevs(const Guid& classGuid, const wchar_t* instanceId,
                      std::uint32_t flags) override;
  bool EnumDeviceInfo(Handle set, std::uint32_t index, DeviceInfoData* info) override;
  bool EnumDeviceInterfaces(Handle set, const DeviceInfoData* device, const Guid& classGuid,
                            std::uint32_t index, DeviceInterfaceData* iface) override;
  bool GetDeviceInterfaceDetail(Handle set, const DeviceInterfaceData* iface, void* detail,
                                std::uint32_t detailSize, std::uint32_t* requiredSize,
                                DeviceInfoData* info) override;
  bool GetDeviceProperty(Handle set, const DeviceInfoData* info, const DevicePropertyKey& key,
                         void* buffer, std::uint32_t bufferSize) override;
  bool GetDeviceRegistryProperty(Handle set, const DeviceInfoData* info, std::uint32_t property,
                                 void* buffer, std::uint32_t bufferSize) override;
  bool DestroyDeviceInfoList(Handle set) override;
  std::uint32_t GetLastError() override;

  Handle CreateFile(const char* path, std::uint32_t access, std::uint32_t share,
                    std::uint32_t disposition) override;
  // Every Windows handle closes the same way, so this closes events of the kernel half too.
  bool CloseFile(Handle handle) override;

  HResult GattGetServices(Handle device, std::uint16_t capacity, BthLeGattService* services,
                          std::uint16_t* count, std::uint32_t flags) override;
  HResult GattGetCharacteristics(Handle device, const BthLeGattService* service,
                                 std::uint16_t capacity, BthLeGattCharacteristic* characteristics,
                                 std::uint16_t* count, std::uint32_t flags) override;
  HResult GattGetDescriptors(Handle service, const BthLeGattCharacteristic* characteristic,
                             std::uint16_t capacity, BthLeGattDescriptor* descriptors,
                             std::uint16_t* count, std::uint32_t flags) override;
  HResult GattGetDescriptorValue(Handle service, const BthLeGattDescriptor* descriptor,
                                 std::uint32_t size, BthLeGattDescriptorValue* value,
                                 std::uint16_t* sizeRequired, std::uint32_t flags) override;
  HResult GattSetDescriptorValue(Handle service, const BthLeGattDescriptor* descriptor,
                                 const BthLeGattDescriptorValue* value,
                                 std::uint32_t flags) override;
  HResult GattGetCharacteristicValue(Handle service, const BthLeGattCharacteristic* characteristic,
                                     std::uint32_t size, BthLeGattCharacteristicValue* value,
                                     std::uint16_t* sizeRequired, std::uint32_t flags) override;
  HResult GattSetCharacteristicValue(Handle service, const BthLeGattCharacteristic* characteristic,
                                     const BthLeGattCharacteristicValue* value,
                                     std::uint64_t reliableWriteContext,
                                     std::uint32_t flags) override;
  HResult GattRegisterEvent(Handle service, std::int32_t eventType,
                            const BluetoothGattValueChangedEventRegistration* registration,
                            GattEventCallback callback, void* context, Handle* eventHandle,
                            std::uint32_t flags) override;
  HResult GattUnregisterEvent(Handle eventHandle, std::uint32_t flags) override;

  int StrCmpIW(const wchar_t* a, const wchar_t* b) override;
  void* LocalAlloc(std::uint32_t flags, std::size_t bytes) override;
  void LocalFree(void* memory) override;

 private:
  // The relay key behind each registered event handle (GattEventRelay).
  std::mutex relayKeysLock_;
  std::map<Handle, void*> relayKeys_;
};

class Win32Platform final : public Platform, public Win32Kernel, public Win32Devices {
 public:
  // Windows closes every kind of handle with the one call, so an invalid handle is not tried twice.
  bool CloseHandle(Handle handle) override { return CloseFile(handle); }
};

}  // namespace cardble::win32
