// The GATT operations of the BlueZ device half.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/bluez/BluezDevices.h"
#include "platform/bluez/BluezErrors.h"
#include "platform/bluez/BluezUuid.h"

namespace cardble::bluez {
namespace {

constexpr std::uint16_t kClientConfigurationUuid = 0x2902;
// A descriptor value record with its two bytes of data.
constexpr std::uint16_t kDescriptorValueRequired = sizeof(BthLeGattDescriptorValue) + 1;

// Compares whole strings with case, so a characteristic flagged just "write-without-response" does
// not count as having "write".
bool Has(const std::vector<std::string>& flags, const char* flag) {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

template <typename Record>
HResult AnswerList(const std::vector<Record>& records, std::uint16_t capacity, Record* out,
                   std::uint16_t* count) {
  if (count == nullptr) return kInvalidParameter;
  *count = static_cast<std::uint16_t>(records.size());
  if (records.empty()) return 0;
  if (out == nullptr || capacity < records.size()) return kMoreData;
  std::copy(records.begin(), records.end(), out);
  return 0;
}

BthLeGattCharacteristic CharacteristicRecord(std::uint16_t serviceHandle, const Attribute& c) {
  BthLeGattCharacteristic record{};
  record.ServiceHandle = serviceHandle;
  // A UUID that does not parse becomes an empty Guid; the characteristic stays in the list and can
  // still be reached by its handle.
  record.CharacteristicUuid = RecordUuid(ParseUuid(c.uuid).value_or(Guid{}));
  // FindCharacteristic later compares this handle with those of the object tree, so it must stay
  // the declaration's. A declaration at 0x0010 gives a value handle of 0x0011 below.
  record.AttributeHandle = c.handle;
  // BlueZ names the characteristic by its declaration; the value follows it.
  record.CharacteristicValueHandle = static_cast<std::uint16_t>(c.handle + 1);
  record.IsBroadcastable = Has(c.flags, "broadcast");
  record.IsReadable = Has(c.flags, "read");
  record.IsWritable = Has(c.flags, "write");
  record.IsWritableWithoutResponse = Has(c.flags, "write-without-response");
  record.IsSignedWritable = Has(c.flags, "authenticated-signed-writes");
  record.IsNotifiable = Has(c.flags, "notify");
  record.IsIndicatable = Has(c.flags, "indicate");
  record.HasExtendedProperties = Has(c.flags, "extended-properties");
  return record;
}

}  // namespace

// A file opened on a service answers with its own path and ignores the handle passed in; for a
// device file the handle picks among the device's services.
std::optional<std::string> BluezDevices::ServicePath(const OpenFile& file,
                                                     std::uint16_t serviceHandle) const {
  if (!file.service.empty()) return file.service;
  for (const Attribute& service : objects_.Children(file.device, kServiceInterface))
    if (service.handle == serviceHandle) return service.path;
  return std::nullopt;
}

// Looks the record up in the object tree on each call, by its service and attribute handles alone.
// The result owns copies of the paths and flags, so callers can use it without holding a lock. A
// bad file handle, a null record, an unknown service and an unknown characteristic all end as
// nullopt.
std::optional<BluezDevices::Characteristic> BluezDevices::FindCharacteristic(
    Handle file, const BthLeGattCharacteristic* characteristic) {
  const std::optional<OpenFile> open = FileOf(file);
  if (!open || characteristic == nullptr) return std::nullopt;
  const std::optional<std::string> service = ServicePath(*open, characteristic->ServiceHandle);
  if (!service) return std::nullopt;
  for (const Attribute& c : objects_.Children(*service, kCharacteristicInterface))
    if (c.handle == characteristic->AttributeHandle)
      return Characteristic{c.path, open->device, c.flags};
  return std::nullopt;
}

std::optional<BluezDevices::Characteristic> BluezDevices::CharacteristicOf(
    Handle file, const BthLeGattDescriptor& descriptor) {
  // Two handles are enough for this key, since FindCharacteristic reads no other field of the
  // record; a lookup that compared more would have to fill them here too.
  BthLeGattCharacteristic key{};
  key.ServiceHandle = descriptor.ServiceHandle;
  key.AttributeHandle = descriptor.CharacteristicHandle;
  return FindCharacteristic(file, &key);
}

HResult BluezDevices::GattGetServices(Handle device, std::uint16_t capacity,
                                      BthLeGattService* services, std::uint16_t* count,
                                      std::uint32_t /*flags*/) {
  const std::optional<OpenFile> file = FileOf(device);
  if (!file) return kInvalidHandleAnswer;
  std::vector<BthLeGattService> records;
  // Goes by the file's device path whatever kind of file it is, so the list is not narrowed to one
  // service for a service file.
  for (const Attribute& service : objects_.Children(file->device, kServiceInterface))
    records.push_back({RecordUuid(ParseUuid(service.uuid).value_or(Guid{})), service.handle});
  return AnswerList(records, capacity, services, count);
}

HResult BluezDevices::GattGetCharacteristics(Handle device, const BthLeGattService* service,
                                             std::uint16_t capacity,
                                             BthLeGattCharacteristic* characteristics,
                                             std::uint16_t* count, std::uint32_t /*flags*/) {
  const std::optional<OpenFile> file = FileOf(device);
  if (!file) return kInvalidHandleAnswer;
  // Without a service record the file itself must name the service. This also makes the 0 passed
  // to ServicePath below harmless, because a service file returns before any handle is compared.
  if (service == nullptr && file->service.empty()) return kInvalidParameter;
  const std::optional<std::string> path =
      ServicePath(*file, service == nullptr ? 0 : service->AttributeHandle);
  if (!path) return kNotFound;
  // Taken from the resolved path, not from the caller's record, which may be null or, with a
  // service file, carry a handle that ServicePath ignored.
  const std::uint16_t serviceHandle = HandleOfPath(*path);
  std::vector<BthLeGattCharacteristic> records;
  for (const Attribute& c : objects_.Children(*path, kCharacteristicInterface))
    records.push_back(CharacteristicRecord(serviceHandle, c));
  return AnswerList(records, capacity, characteristics, count);
}

HResult BluezDevices::GattGetDescriptors(Handle service,
                                         const BthLeGattCharacteristic* characteristic,
                                         std::uint16_t capacity, BthLeGattDescriptor* descriptors,
                                         std::uint16_t* count, std::uint32_t /*flags*/) {
  const std::optional<Characteristic> found = FindCharacteristic(service, characteristic);
  // The lookup folds its failures into one, so the null record is told apart here; an invalid file
  // handle comes out as kNotFound.
  if (!found) return characteristic == nullptr ? kInvalidParameter : kNotFound;
  std::vector<BthLeGattDescriptor> records;
  bool hasConfiguration = false;
  for (const Attribute& d : objects_.Children(found->path, kDescriptorInterface)) {
    BthLeGattDescriptor record{};
    record.ServiceHandle = characteristic->ServiceHandle;
    record.CharacteristicHandle = characteristic->AttributeHandle;
    record.DescriptorUuid = RecordUuid(ParseUuid(d.uuid).value_or(Guid{}));
    // IsShortUuid is tested first so that the short form is read only when the record holds one.
    const bool configuration = record.DescriptorUuid.IsShortUuid &&
                               record.DescriptorUuid.Value.ShortUuid == kClientConfigurationUuid;
    record.DescriptorType = configuration ? kClientCharacteristicConfiguration : kCustomDescriptor;
    record.AttributeHandle = d.handle;
    hasConfiguration = hasConfiguration || configuration;
    records.push_back(record);
  }
  // BlueZ may keep the client configuration to itself; the core still expects to find it.
  if (!hasConfiguration && (Has(found->flags, "notify") || Has(found->flags, "indicate"))) {
    // Stands in for the descriptor so that callers can find and write it. Reading and writing it
    // go by the type and the characteristic's handle, so its own attribute handle is not looked up
    // there.
    BthLeGattDescriptor record{};
    record.ServiceHandle = characteristic->ServiceHandle;
    record.CharacteristicHandle = characteristic->AttributeHandle;
    record.DescriptorType = kClientCharacteristicConfiguration;
    record.DescriptorUuid.IsShortUuid = 1;
    record.DescriptorUuid.Value.ShortUuid = kClientConfigurationUuid;
    // The place right after the value: a declaration at 0x0010 has its value at 0x0011 and gets
    // 0x0012 here.
    record.AttributeHandle = static_cast<std::uint16_t>(characteristic->AttributeHandle + 2);
    records.insert(records.begin(), record);
  }
  return AnswerList(records, capacity, descriptors, count);
}

// Only the client configuration is asked for; its value is this library's notification session.
HResult BluezDevices::GattGetDescriptorValue(Handle service, const BthLeGattDescriptor* descriptor,
                                             std::uint32_t size, BthLeGattDescriptorValue* value,
                                             std::uint16_t* sizeRequired, std::uint32_t /*flags*/) {
  if (descriptor == nullptr) return kInvalidParameter;
  if (descriptor->DescriptorType != kClientCharacteristicConfiguration) return kNotSupported;
  const std::optional<Characteristic> found = CharacteristicOf(service, *descriptor);
  if (!found) return kNotFound;
  if (sizeRequired != nullptr) *sizeRequired = kDescriptorValueRequired;
  if (value == nullptr || size < kDescriptorValueRequired) return kMoreData;
  const bool on = SessionOf(found->path) == Session::kHeld;
  const bool notify = on && Has(found->flags, "notify");
  const bool indicate = on && !notify;
  std::memset(static_cast<void*>(value), 0, kDescriptorValueRequired);
  value->DescriptorType = kClientCharacteristicConfiguration;
  value->DescriptorUuid = descriptor->DescriptorUuid;
  value->ClientCharacteristicConfiguration.IsSubscribeToNotification = notify;
  value->ClientCharacteristicConfiguration.IsSubscribeToIndication = indicate;
  value->DataSize = 2;
  value->Data[0] = static_cast<std::uint8_t>((notify ? 1 : 0) | (indicate ? 2 : 0));
  return 0;
}

BluezDevices::Session BluezDevices::SessionOf(const std::string& characteristic) {
  const std::uint64_t epoch = objects_.SessionEpoch(characteristic);
  std::lock_guard<std::mutex> held(lock_);
  const auto found = notifying_.find(characteristic);
  if (found == notifying_.end()) return Session::kNone;
  return epoch != 0 && found->second == epoch ? Session::kHeld : Session::kEnded;
}

void BluezDevices::ForgetSession(const std::string& characteristic) {
  {
    std::lock_guard<std::mutex> held(lock_);
    notifying_.erase(characteristic);
  }
  notifications_.Unwatch(characteristic);
}

// A session that ended without StopNotify (BlueZ restarted, the objects went, BlueZ stopped
// notifying) is forgotten here: its StopNotify would only fail, and a new one is started. Once
// StopNotify has answered, the session is gone whatever it answered.
HResult BluezDevices::SetNotifying(const Characteristic& characteristic, bool on) {
  const std::uint64_t epoch = objects_.SessionEpoch(characteristic.path);
  const Session session = SessionOf(characteristic.path);
  if ((session == Session::kHeld) == on) {
    if (session == Session::kEnded) ForgetSession(characteristic.path);
    return 0;
  }
  BluezBus* bus = Bus();
  if (bus == nullptr) return kDeviceNotConnected;
  // The match is in place before StartNotify: the first notification may come before its answer.
  // An ended session's match stays for the new one, so no notification falls between the two.
  if (on && session == Session::kNone) {
    try {
      notifications_.Watch(bus->Connection(), characteristic.path);
    } catch (const sdbus::Error& error) {
      return AnswerForError(error.getName(), error.getMessage());
    }
  }
  const HResult answer = Call(characteristic.device, [&](BluezBus& b) {
    b.Call(characteristic.path, kCharacteristicInterface, on ? "StartNotify" : "StopNotify");
  });
  if (on && answer == 0) {
    std::lock_guard<std::mutex> held(lock_);
    notifying_[characteristic.path] = epoch;
  } else {
    ForgetSession(characteristic.path);
  }
  return answer;
}

HResult BluezDevices::GattSetDescriptorValue(Handle service, const BthLeGattDescriptor* descriptor,
                                             const BthLeGattDescriptorValue* value,
                                             std::uint32_t /*flags*/) {
  if (descriptor == nullptr || value == nullptr) return kInvalidParameter;
  if (descriptor->DescriptorType != kClientCharacteristicConfiguration) return kNotSupported;
  const std::optional<Characteristic> found = CharacteristicOf(service, *descriptor);
  if (!found) return kNotFound;
  // Either subscription field switches the session on, as StartNotify is called without naming a
  // kind; both at zero switch it off. The raw Data bytes are not read, so callers must set these
  // fields.
  const auto& configuration = value->ClientCharacteristicConfiguration;
  return SetNotifying(*found, configuration.IsSubscribeToNotification != 0 ||
                                  configuration.IsSubscribeToIndication != 0);
}

HResult BluezDevices::GattGetCharacteristicValue(
    Handle service, const BthLeGattCharacteristic* characteristic, std::uint32_t size,
    BthLeGattCharacteristicValue* value, std::uint16_t* sizeRequired, std::uint32_t /*flags*/) {
  if (characteristic == nullptr) return kInvalidParameter;
  const std::optional<Characteristic> found = FindCharacteristic(service, characteristic);
  if (!found) return kNotFound;
  std::vector<std::uint8_t> bytes;
  // The answer is taken on the bus thread, so that its echo as a Value change is known for one
  // before a later signal is handled. Shared with the reply handler, which may outlive a given-up
  // wait: the read ends once, there or here.
  struct Read {
    std::vector<std::uint8_t> answer;
    std::atomic<bool> ended{false};
  };
  auto read = std::make_shared<Read>();
  notifications_.BeginRead(found->path);
  const HResult answer = Call(found->device, [&](BluezBus& bus) {
    bus.CallInOrder(
        found->path, kCharacteristicInterface, "ReadValue",
        [](sdbus::MethodCall& call) { call << std::map<std::string, sdbus::Variant>{}; },
        [this, read, path = found->path](sdbus::MethodReply& reply) {
          reply >> read->answer;
          if (!read->ended.exchange(true)) notifications_.EndRead(path, &read->answer);
        });
  });
  if (!read->ended.exchange(true)) notifications_.EndRead(found->path, nullptr);
  bytes.swap(read->answer);
  if (answer != 0) return answer;
  const std::size_t needed = kCharacteristicValueHeader + bytes.size();
  if (sizeRequired != nullptr)
    *sizeRequired = static_cast<std::uint16_t>(std::min<std::size_t>(needed, 0xFFFF));
  HResult result = kMoreData;
  if (value != nullptr && size >= needed) {
    value->DataSize = static_cast<std::uint32_t>(bytes.size());
    if (!bytes.empty()) std::memcpy(value->Data, bytes.data(), bytes.size());
    result = 0;
  }
  // The value may be card data.
  std::fill(bytes.begin(), bytes.end(), 0);
  return result;
}

// Always a write with response: the library never asks for a write without one.
HResult BluezDevices::GattSetCharacteristicValue(Handle service,
                                                 const BthLeGattCharacteristic* characteristic,
                                                 const BthLeGattCharacteristicValue* value,
                                                 std::uint64_t /*reliableWriteContext*/,
                                                 std::uint32_t /*flags*/) {
  if (characteristic == nullptr || value == nullptr) return kInvalidParameter;
  const std::optional<Characteristic> found = FindCharacteristic(service, characteristic);
  if (!found) return kNotFound;
  // The caller must have DataSize bytes in place behind Data, as that many are copied; zero makes
  // an empty write.
  std::vector<std::uint8_t> bytes(value->Data, value->Data + value->DataSize);
  const HResult answer = Call(found->device, [&](BluezBus& bus) {
    // The value goes before the options, the order WriteValue declares, and the type "request"
    // selects the write with response.
    bus.Call(found->path, kCharacteristicInterface, "WriteValue", [&](sdbus::MethodCall& call) {
      call << bytes
           << std::map<std::string, sdbus::Variant>{
                  {"type", sdbus::Variant(std::string("request"))}};
    });
  });
  // Comes before the answer is returned, so the copy of the payload is cleared after a refused
  // write as well.
  std::fill(bytes.begin(), bytes.end(), 0);
  return answer;
}

HResult BluezDevices::GattRegisterEvent(
    Handle service, std::int32_t eventType,
    const BluetoothGattValueChangedEventRegistration* registration, GattEventCallback callback,
    void* context, Handle* eventHandle, std::uint32_t /*flags*/) {
  if (eventType != kCharacteristicValueChangedEvent || registration == nullptr ||
      registration->NumCharacteristics != 1 || callback == nullptr || eventHandle == nullptr)
    return kInvalidParameter;
  const BthLeGattCharacteristic& characteristic = registration->Characteristics[0];
  const std::optional<Characteristic> found = FindCharacteristic(service, &characteristic);
  if (!found) return kNotFound;
  BluezBus* bus = Bus();
  if (bus == nullptr) return kDeviceNotConnected;
  try {
    *eventHandle = notifications_.Register(bus->Connection(), found->path,
                                           characteristic.AttributeHandle, callback, context);
  } catch (const sdbus::Error& error) {
    return AnswerForError(error.getName(), error.getMessage());
  }
  return 0;
}

// Drops the callback without sending StopNotify; ending the session takes a client configuration
// write with both subscription fields at zero.
HResult BluezDevices::GattUnregisterEvent(Handle eventHandle, std::uint32_t /*flags*/) {
  return notifications_.Unregister(eventHandle) ? 0 : kInvalidHandleAnswer;
}

}  // namespace cardble::bluez
