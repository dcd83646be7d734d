// Records and constants of the Windows Bluetooth LE GATT and device-installation functions, in
// the layouts those functions use (natural alignment, BOOLEAN = 1 byte), written from their public
// documentation. The library and both platforms share them, so a record read from the simulated
// platform looks exactly like one read from Windows.
#pragma once

#include <cardble/cardble.h>

#include <cstddef>
#include <cstdint>

namespace cardble {

using Guid = CardbleGuid;

constexpr bool operator==(const Guid& a, const Guid& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// A platform handle; -1 means "none", as INVALID_HANDLE_VALUE does.
using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;

// The platform's 32-bit answers (HRESULT or Win32 error), passed on unchanged; 0 is success.
using HResult = std::int32_t;
inline constexpr HResult kMoreData = static_cast<HResult>(0x800700EAu);  // ERROR_MORE_DATA
inline constexpr HResult kInsufficientAuthentication = static_cast<HResult>(0x80650005u);
inline constexpr HResult kInsufficientEncryption = static_cast<HResult>(0x8065000Fu);
inline constexpr HResult kInvalidParameter = static_cast<HResult>(0x80070057u);  // E_INVALIDARG
inline constexpr HResult kNotFound = static_cast<HResult>(0x80070490u);          // ERROR_NOT_FOUND
inline constexpr HResult kOutOfMemory = static_cast<HResult>(0x8007000Eu);       // E_OUTOFMEMORY
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorNoMoreItems = 259;
inline constexpr std::uint32_t kDnDeviceDisconnected = 0x02000000u;

// GATT flags.
inline constexpr std::uint32_t kGattFlagNone = 0;
inline constexpr std::uint32_t kGattFlagConnectionEncrypted = 1;
inline constexpr std::uint32_t kGattFlagConnectionAuthenticated = 2;
inline constexpr std::uint32_t kGattFlagForceReadFromDevice = 4;

// SetupDiGetClassDevs flags, CreateFile arguments, registry properties.
inline constexpr std::uint32_t kDigcfPresent = 0x02;
inline constexpr std::uint32_t kDigcfDeviceInterface = 0x10;
inline constexpr std::uint32_t kGenericRead = 0x80000000u;
inline constexpr std::uint32_t kGenericWrite = 0x40000000u;
inline constexpr std::uint32_t kFileShareRead = 0x1;
inline constexpr std::uint32_t kFileShareWrite = 0x2;
inline constexpr std::uint32_t kOpenExisting = 3;
inline constexpr std::uint32_t kSpdrpFriendlyName = 12;
inline constexpr std::uint32_t kLmemFixed = 0;

// Kernel wait answers.
inline constexpr std::uint32_t kWaitObject0 = 0;
inline constexpr std::uint32_t kWaitIoCompletion = 0xC0;
inline constexpr std::uint32_t kWaitTimeout = 0x102;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

struct DevicePropertyKey {
  Guid fmtid;
  std::uint32_t pid;
};
// {78c34fc8-104a-4aca-9ea4-524d52996e57}, 256
inline constexpr DevicePropertyKey kDevpkeyDeviceInstanceId{
    {0x78c34fc8, 0x104a, 0x4aca, {0x9e, 0xa4, 0x52, 0x4d, 0x52, 0x99, 0x6e, 0x57}}, 256};
// {4340a6c5-93fa-4706-972c-7b648008a5a7}, 8
inline constexpr DevicePropertyKey kDevpkeyDeviceParent{
    {0x4340a6c5, 0x93fa, 0x4706, {0x97, 0x2c, 0x7b, 0x64, 0x80, 0x08, 0xa5, 0xa7}}, 8};
// {4340a6c5-93fa-4706-972c-7b648008a5a7}, 2
inline constexpr DevicePropertyKey kDevpkeyDeviceDevNodeStatus{
    {0x4340a6c5, 0x93fa, 0x4706, {0x97, 0x2c, 0x7b, 0x64, 0x80, 0x08, 0xa5, 0xa7}}, 2};

// GUID_BLUETOOTHLE_DEVICE_INTERFACE {781aee18-7733-4ce4-add0-91f41c67b592}
inline constexpr Guid kGuidBluetoothLeDeviceInterface{
    0x781aee18, 0x7733, 0x4ce4, {0xad, 0xd0, 0x91, 0xf4, 0x1c, 0x67, 0xb5, 0x92}};

// SP_DEVINFO_DATA
struct DeviceInfoData {
  std::uint32_t cbSize;
  Guid classGuid;
  std::uint32_t devInst;
  std::uintptr_t reserved;
};

// SP_DEVICE_INTERFACE_DATA
struct DeviceInterfaceData {
  std::uint32_t cbSize;
  Guid interfaceClassGuid;
  std::uint32_t flags;
  std::uintptr_t reserved;
};

// The fixed part of SP_DEVICE_INTERFACE_DETAIL_DATA_A that its cbSize must name: 5 where the
// platform packs the record to 1 byte (32-bit), 8 on 64-bit.
inline constexpr std::uint32_t kInterfaceDetailFixedSize = sizeof(void*) == 4 ? 5 : 8;
inline constexpr std::size_t kInterfaceDetailPathOffset = 4;  // the path follows cbSize

// BTH_LE_UUID
struct BthLeUuid {
  std::uint8_t IsShortUuid;
  union {
    std::uint16_t ShortUuid;
    Guid LongUuid;
  } Value;
};
static_assert(sizeof(BthLeUuid) == 20);

// BTH_LE_GATT_SERVICE
struct BthLeGattService {
  BthLeUuid ServiceUuid;
  std::uint16_t AttributeHandle;
};
static_assert(sizeof(BthLeGattService) == 24);

// BTH_LE_GATT_CHARACTERISTIC
struct BthLeGattCharacteristic {
  std::uint16_t ServiceHandle;
  BthLeUuid CharacteristicUuid;
  std::uint16_t AttributeHandle;
  std::uint16_t CharacteristicValueHandle;
  std::uint8_t IsBroadcastable;
  std::uint8_t IsReadable;
  std::uint8_t IsWritable;
  std::uint8_t IsWritableWithoutResponse;
  std::uint8_t IsSignedWritable;
  std::uint8_t IsNotifiable;
  std::uint8_t IsIndicatable;
  std::uint8_t HasExtendedProperties;
};
static_assert(sizeof(BthLeGattCharacteristic) == 36);

// BTH_LE_GATT_CHARACTERISTIC_VALUE: DataSize, then DataSize bytes.
struct BthLeGattCharacteristicValue {
  std::uint32_t DataSize;
  std::uint8_t Data[1];
};
inline constexpr std::size_t kCharacteristicValueHeader =
    offsetof(BthLeGattCharacteristicValue, Data);

// BTH_LE_GATT_DESCRIPTOR_TYPE
enum BthLeGattDescriptorType : std::int32_t {
  kCharacteristicExtendedProperties = 0,
  kCharacteristicUserDescription = 1,
  kClientCharacteristicConfiguration = 2,
  kServerCharacteristicConfiguration = 3,
  kCharacteristicFormat = 4,
  kCharacteristicAggregateFormat = 5,
  kCustomDescriptor = 6,
};

// BTH_LE_GATT_DESCRIPTOR
struct BthLeGattDescriptor {
  std::uint16_t ServiceHandle;
  std::uint16_t CharacteristicHandle;
  BthLeGattDescriptorType DescriptorType;
  BthLeUuid DescriptorUuid;
  std::uint16_t AttributeHandle;
};
static_assert(sizeof(BthLeGattDescriptor) == 32);

// BTH_LE_GATT_DESCRIPTOR_VALUE
struct BthLeGattDescriptorValue {
  BthLeGattDescriptorType DescriptorType;
  BthLeUuid DescriptorUuid;
  union {
    struct {
      std::uint8_t IsReliableWriteEnabled;
      std::uint8_t IsAuxiliariesWritable;
    } CharacteristicExtendedProperties;
    struct {
      std::uint8_t IsSubscribeToNotification;
      std::uint8_t IsSubscribeToIndication;
    } ClientCharacteristicConfiguration;
    struct {
      std::uint8_t IsBroadcast;
    } ServerCharacteristicConfiguration;
    struct {
      std::uint8_t Format;
      std::uint8_t Exponent;
      BthLeUuid Unit;
      std::uint8_t NameSpace;
      BthLeUuid Description;
    } CharacteristicFormat;
  };
  std::uint32_t DataSize;
  std::uint8_t Data[1];
};
static_assert(sizeof(BthLeGattDescriptorValue) == 80);

// BTH_LE_GATT_EVENT_TYPE
inline constexpr std::int32_t kCharacteristicValueChangedEvent = 0;

// BLUETOOTH_GATT_VALUE_CHANGED_EVENT
struct BluetoothGattValueChangedEvent {
  std::uint16_t ChangedAttributeHandle;
  std::size_t CharacteristicValueDataSize;
  BthLeGattCharacteristicValue* CharacteristicValue;
};

// BLUETOOTH_GATT_VALUE_CHANGED_EVENT_REGISTRATION with room for one characteristic.
struct BluetoothGattValueChangedEventRegistration {
  std::uint16_t NumCharacteristics;
  BthLeGattCharacteristic Characteristics[1];
};

// The layouts Windows uses for these records, on 32-bit (x86) and 64-bit (x64) builds alike: the
// platform hands them over as raw memory, so a shifted field would be read as another one.
namespace layout {
inline constexpr bool k64 = sizeof(void*) == 8;
static_assert(sizeof(Guid) == 16 && sizeof(DevicePropertyKey) == 20);
static_assert(offsetof(BthLeUuid, Value) == 4);
static_assert(offsetof(BthLeGattService, AttributeHandle) == 20);
static_assert(offsetof(BthLeGattCharacteristic, CharacteristicUuid) == 4);
static_assert(offsetof(BthLeGattCharacteristic, AttributeHandle) == 24);
static_assert(offsetof(BthLeGattCharacteristic, IsNotifiable) == 33);
static_assert(sizeof(BthLeGattCharacteristicValue) == 8 && kCharacteristicValueHeader == 4);
static_assert(sizeof(BthLeGattDescriptorType) == 4);
static_assert(offsetof(BthLeGattDescriptor, DescriptorType) == 4);
static_assert(offsetof(BthLeGattDescriptor, DescriptorUuid) == 8);
static_assert(offsetof(BthLeGattDescriptor, AttributeHandle) == 28);
static_assert(offsetof(BthLeGattDescriptorValue, DescriptorUuid) == 4);
static_assert(offsetof(BthLeGattDescriptorValue, ClientCharacteristicConfiguration) == 24);
static_assert(offsetof(BthLeGattDescriptorValue, DataSize) == 72);
static_assert(offsetof(BthLeGattDescriptorValue, Data) == 76);
static_assert(sizeof(BluetoothGattValueChangedEvent) == (k64 ? 24 : 12));
static_assert(offsetof(BluetoothGattValueChangedEvent, CharacteristicValueDataSize) ==
              (k64 ? 8 : 4));
static_assert(offsetof(BluetoothGattValueChangedEvent, CharacteristicValue) == (k64 ? 16 : 8));
static_assert(sizeof(BluetoothGattValueChangedEventRegistration) == 40);
static_assert(offsetof(BluetoothGattValueChangedEventRegistration, Characteristics) == 4);
static_assert(sizeof(DeviceInfoData) == (k64 ? 32 : 28));
static_assert(offsetof(DeviceInfoData, reserved) == 24);
static_assert(sizeof(DeviceInterfaceData) == (k64 ? 32 : 28));
static_assert(offsetof(DeviceInterfaceData, reserved) == 24);
}  // namespace layout

}  // namespace cardble
