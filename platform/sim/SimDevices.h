// The simulated reader world as a device half: every device operation answered from
// SimWorld::Instance() the way the Windows functions answer. The world's lock is released before
// anything of the library runs (callbacks, on-write behaviours).
#pragma once

#include "seam/DeviceApi.h"

namespace cardble::sim {

class SimDevices : public virtual DeviceApi {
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
};

}  // namespace cardble::sim
