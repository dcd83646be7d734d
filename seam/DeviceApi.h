// The device half of the platform seam: device installation (SetupAPI), files, the Bluetooth LE
// GATT functions, and the shell and memory functions the library uses with them. Windows
// (platform/win32), BlueZ over D-Bus (platform/bluez) and the simulated reader world
// (platform/sim) each implement it; Platform.h pairs it with a kernel half.
//
// The operations keep the shapes and answers of the Windows functions they stand for (named in
// each comment); see those functions' documentation for details. The core's call sequences are
// written against these shapes, so a device half that is not Windows answers as Windows would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "seam/BluetoothLeTypes.h"

namespace cardble {

// The callback the platform calls for every value-changed event of a registered characteristic,
// on a thread of its own (PFNBLUETOOTH_GATT_EVENT_CALLBACK). eventOut points to a
// BluetoothGattValueChangedEvent valid only during the call.
using GattEventCallback = void (*)(std::int32_t eventType, void* eventOut, void* context);

class DeviceApi {
 public:
  virtual ~DeviceApi() = default;

  // --- Device installation (SetupAPI) ---
  // SetupDiGetClassDevsA/W: instanceId null for every present device of the class.
  // kInvalidHandle on failure.
  virtual Handle GetClassDevs(const Guid& classGuid, const wchar_t* instanceId,
                              std::uint32_t flags) = 0;
  // SetupDiEnumDeviceInfo
  virtual bool EnumDeviceInfo(Handle set, std::uint32_t index, DeviceInfoData* info) = 0;
  // SetupDiEnumDeviceInterfaces: device may be null (every interface of the set).
  virtual bool EnumDeviceInterfaces(Handle set, const DeviceInfoData* device, const Guid& classGuid,
                                    std::uint32_t index, DeviceInterfaceData* iface) = 0;
  // SetupDiGetDeviceInterfaceDetailA: detail may be null to ask for the size (false,
  // last error kErrorInsufficientBuffer, *requiredSize set). The detail record starts with its
  // cbSize (kInterfaceDetailFixedSize), the 8-bit path follows at kInterfaceDetailPathOffset.
  virtual bool GetDeviceInterfaceDetail(Handle set, const DeviceInterfaceData* iface, void* detail,
                                        std::uint32_t detailSize, std::uint32_t* requiredSize,
                                        DeviceInfoData* info) = 0;
  // SetupDiGetDevicePropertyW: the value (wide text, or a 32-bit status) into buffer.
  virtual bool GetDeviceProperty(Handle set, const DeviceInfoData* info,
                                 const DevicePropertyKey& key, void* buffer,
                                 std::uint32_t bufferSize) = 0;
  // SetupDiGetDeviceRegistryPropertyA: 8-bit text with its terminator into buffer.
  virtual bool GetDeviceRegistryProperty(Handle set, const DeviceInfoData* info,
                                         std::uint32_t property, void* buffer,
                                         std::uint32_t bufferSize) = 0;
  // SetupDiDestroyDeviceInfoList
  virtual bool DestroyDeviceInfoList(Handle set) = 0;
  // GetLastError: the error of the calling thread's last failed call.
  virtual std::uint32_t GetLastError() = 0;
  // What the platform knows of why that call failed beyond its error code, for the diagnostics
  // log ("the Bluetooth adapter hci0 is powered off"); empty when it knows nothing more, as on
  // Windows, whose error codes say it all.
  virtual std::string LastErrorCause() { return {}; }

  // --- Files ---
  // CreateFileA with no security attributes, no flags and no template; kInvalidHandle on failure.
  virtual Handle CreateFile(const char* path, std::uint32_t access, std::uint32_t share,
                            std::uint32_t disposition) = 0;
  // CloseHandle on a file; false (last error kErrorInvalidHandle) for a handle that is not an
  // open file of this half.
  virtual bool CloseFile(Handle handle) = 0;

  // --- Bluetooth LE GATT ---
  // BluetoothGATTGetServices
  virtual HResult GattGetServices(Handle device, std::uint16_t capacity, BthLeGattService* services,
                                  std::uint16_t* count, std::uint32_t flags) = 0;
  // BluetoothGATTGetCharacteristics
  virtual HResult GattGetCharacteristics(Handle device, const BthLeGattService* service,
                                         std::uint16_t capacity,
                                         BthLeGattCharacteristic* characteristics,
                                         std::uint16_t* count, std::uint32_t flags) = 0;
  // BluetoothGATTGetDescriptors: descriptors null and capacity 0 ask for the count (kMoreData).
  virtual HResult GattGetDescriptors(Handle service, const BthLeGattCharacteristic* characteristic,
                                     std::uint16_t capacity, BthLeGattDescriptor* descriptors,
                                     std::uint16_t* count, std::uint32_t flags) = 0;
  // BluetoothGATTGetDescriptorValue: value null and size 0 ask for the size (kMoreData).
  virtual HResult GattGetDescriptorValue(Handle service, const BthLeGattDescriptor* descriptor,
                                         std::uint32_t size, BthLeGattDescriptorValue* value,
                                         std::uint16_t* sizeRequired, std::uint32_t flags) = 0;
  // BluetoothGATTSetDescriptorValue
  virtual HResult GattSetDescriptorValue(Handle service, const BthLeGattDescriptor* descriptor,
                                         const BthLeGattDescriptorValue* value,
                                         std::uint32_t flags) = 0;
  // BluetoothGATTGetCharacteristicValue: characteristic may be null (an error is answered).
  virtual HResult GattGetCharacteristicValue(Handle service,
                                             const BthLeGattCharacteristic* characteristic,
                                             std::uint32_t size,
                                             BthLeGattCharacteristicValue* value,
                                             std::uint16_t* sizeRequired, std::uint32_t flags) = 0;
  // BluetoothGATTSetCharacteristicValue: characteristic may be null (an error is answered).
  virtual HResult GattSetCharacteristicValue(Handle service,
                                             const BthLeGattCharacteristic* characteristic,
                                             const BthLeGattCharacteristicValue* value,
                                             std::uint64_t reliableWriteContext,
                                             std::uint32_t flags) = 0;
  // BluetoothGATTRegisterEvent for kCharacteristicValueChangedEvent. *eventHandle is written only
  // on success.
  virtual HResult GattRegisterEvent(Handle service, std::int32_t eventType,
                                    const BluetoothGattValueChangedEventRegistration* registration,
                                    GattEventCallback callback, void* context, Handle* eventHandle,
                                    std::uint32_t flags) = 0;
  // BluetoothGATTUnregisterEvent: when it returns, no callback of that registration runs or will
  // run, except one that is running on the calling thread itself.
  virtual HResult GattUnregisterEvent(Handle eventHandle, std::uint32_t flags) = 0;

  // --- Shell, memory ---
  // StrCmpIW: 0 when equal, case ignored.
  virtual int StrCmpIW(const wchar_t* a, const wchar_t* b) = 0;
  // LocalAlloc (LMEM_FIXED) / LocalFree; null when out of memory.
  virtual void* LocalAlloc(std::uint32_t flags, std::size_t bytes) = 0;
  virtual void LocalFree(void* memory) = 0;
};

}  // namespace cardble
