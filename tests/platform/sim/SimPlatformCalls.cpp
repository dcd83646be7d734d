/*
 * Wraps the platform's device and GATT calls in helpers that return plain values, so that tests
 * need not handle buffers and sizes. ListNodes walks a device list and yields ids and paths,
 * OpenInterface picks a path from it and opens it, and the handle it returns goes to the GATT
 * helpers. These hold no state of their own; each goes to ThePlatform, and the caller has to close
 * the handle. Services and Characteristics turn a failure into an empty list, while Configure,
 * Write and Read pass the platform's answer on.
 */
#include "SimPlatformCalls.h"

#include <cstring>

namespace cardble::sim::test {
namespace {

// The answer of the call is not looked at: the buffer starts as zeros, so a property that writes
// nothing gives an empty string. The size is passed in bytes, not in characters.
std::wstring WideProperty(Handle set, const DeviceInfoData& info, const DevicePropertyKey& key) {
  std::vector<wchar_t> buffer(1024, L'\0');
  ThePlatform().GetDeviceProperty(set, &info, key, buffer.data(),
                                  static_cast<std::uint32_t>(buffer.size() * sizeof(wchar_t)));
  return buffer.data();
}

// The first call has no buffer and must fail with kErrorInsufficientBuffer, leaving the needed
// size; the second fills a record of that size. Any other outcome gives an empty path.
std::string DetailPath(Handle set, const DeviceInterfaceData& iface) {
  Platform& platform = ThePlatform();
  std::uint32_t size = 0;
  if (platform.GetDeviceInterfaceDetail(set, &iface, nullptr, 0, &size, nullptr) ||
      platform.GetLastError() != kErrorInsufficientBuffer)
    return "";
  std::vector<char> record(size, '\0');
  // The record starts with the size of its fixed part, not of the whole buffer, which is passed
  // separately.
  const std::uint32_t fixed = kInterfaceDetailFixedSize;
  std::memcpy(record.data(), &fixed, sizeof fixed);
  if (!platform.GetDeviceInterfaceDetail(set, &iface, record.data(), size, nullptr, nullptr))
    return "";
  return record.data() + kInterfaceDetailPathOffset;
}

}  // namespace

std::vector<NodeInfo> ListNodes(const Guid& classGuid, const wchar_t* instanceId) {
  Platform& platform = ThePlatform();
  std::vector<NodeInfo> nodes;
  const Handle set =
      platform.GetClassDevs(classGuid, instanceId, kDigcfPresent | kDigcfDeviceInterface);
  if (set == kInvalidHandle) return nodes;
  DeviceInfoData info{};
  info.cbSize = sizeof info;
  for (std::uint32_t i = 0; platform.EnumDeviceInfo(set, i, &info); ++i) {
    NodeInfo node{WideProperty(set, info, kDevpkeyDeviceInstanceId),
                  WideProperty(set, info, kDevpkeyDeviceParent), ""};
    DeviceInterfaceData iface{};
    iface.cbSize = sizeof iface;
    // Only the first interface of the class is asked for; a node without one stays in the list
    // with an empty path.
    if (platform.EnumDeviceInterfaces(set, &info, classGuid, 0, &iface))
      node.path = DetailPath(set, iface);
    nodes.push_back(node);
  }
  platform.DestroyDeviceInfoList(set);
  return nodes;
}

Handle OpenInterface(const Guid& classGuid, const std::wstring& instanceId) {
  for (const NodeInfo& node : ListNodes(classGuid, nullptr))
    if (node.instanceId == instanceId || node.parent == instanceId)
      return ThePlatform().CreateFile(node.path.c_str(), kGenericRead | kGenericWrite,
                                      kFileShareRead | kFileShareWrite, kOpenExisting);
  return kInvalidHandle;
}

std::vector<BthLeGattService> Services(Handle device) {
  std::vector<BthLeGattService> services(170);
  std::uint16_t count = 0;
  // One call with a fixed room for 170 entries; the list is then cut to the count, or to nothing
  // on an error.
  if (ThePlatform().GattGetServices(device, 170, services.data(), &count, kGattFlagNone) != 0)
    count = 0;
  services.resize(count);
  return services;
}

std::vector<BthLeGattCharacteristic> Characteristics(Handle device,
                                                     const BthLeGattService& service) {
  std::vector<BthLeGattCharacteristic> characteristics(113);
  std::uint16_t count = 0;
  if (ThePlatform().GattGetCharacteristics(device, &service, 113, characteristics.data(), &count,
                                           kGattFlagNone) != 0)
    count = 0;
  characteristics.resize(count);
  return characteristics;
}

HResult Configure(Handle service, const BthLeGattCharacteristic& characteristic, bool notify) {
  Platform& platform = ThePlatform();
  std::uint16_t count = 0;
  // With no room the platform has to answer kMoreData and set the count. Any other answer, 0
  // included, is handed back and nothing is written.
  HResult answer =
      platform.GattGetDescriptors(service, &characteristic, 0, nullptr, &count, kGattFlagNone);
  if (answer != kMoreData) return answer;
  std::vector<BthLeGattDescriptor> descriptors(count);
  answer = platform.GattGetDescriptors(service, &characteristic, count, descriptors.data(), &count,
                                       kGattFlagNone);
  if (answer != 0) return answer;
  // The value starts as zeros, so notify false switches the subscription off and the other fields
  // stay unset.
  BthLeGattDescriptorValue value{};
  value.DescriptorType = kClientCharacteristicConfiguration;
  value.ClientCharacteristicConfiguration.IsSubscribeToNotification = notify;
  return platform.GattSetDescriptorValue(service, &descriptors[0], &value, kGattFlagNone);
}

HResult Write(Handle service, const BthLeGattCharacteristic& characteristic, const Bytes& bytes,
              std::uint32_t flags) {
  // The value is a header followed by its bytes, so the record is allocated by size, with 8 bytes
  // to spare; DataSize counts the bytes alone.
  std::vector<std::uint8_t> record(kCharacteristicValueHeader + bytes.size() + 8, 0);
  auto* value = reinterpret_cast<BthLeGattCharacteristicValue*>(record.data());
  value->DataSize = static_cast<std::uint32_t>(bytes.size());
  std::memcpy(value->Data, bytes.data(), bytes.size());
  return ThePlatform().GattSetCharacteristicValue(service, &characteristic, value, 0, flags);
}

std::optional<Bytes> Read(Handle service, const BthLeGattCharacteristic& characteristic,
                          std::uint32_t capacity, HResult* answer) {
  // Words instead of bytes keep the header aligned. For header and capacity of 20 bytes together
  // this gives (20 + 3) / 4 + 1 = 6 words, or 24 bytes, while the platform is still told 20.
  std::vector<std::uint32_t> words((kCharacteristicValueHeader + capacity + 3) / 4 + 1, 0);
  auto* value = reinterpret_cast<BthLeGattCharacteristicValue*>(words.data());
  value->DataSize = capacity;
  std::uint16_t required = 0;
  const HResult result = ThePlatform().GattGetCharacteristicValue(
      service, &characteristic, static_cast<std::uint32_t>(kCharacteristicValueHeader + capacity),
      value, &required, kGattFlagForceReadFromDevice);
  if (answer != nullptr) *answer = result;
  if (result != 0) return std::nullopt;
  // DataSize held the capacity on the way in; after a success it is the length read, as a 3-byte
  // value read with capacity 16 shows.
  return Bytes(value->Data, value->Data + value->DataSize);
}

}  // namespace cardble::sim::test
