// The Bluetooth LE GATT operations of the simulated platform.
#include <algorithm>
#include <cstring>

#include "platform/sim/SimPlatform.h"
#include "platform/sim/SimUuid.h"
#include "platform/sim/SimWorldState.h"

namespace cardble::sim {
namespace {

using State = SimPlatform::State;

constexpr std::uint16_t kClientConfigurationUuid = 0x2902;
// The larger of the two covers both needs: the whole fixed record and two data bytes. With Data at
// offset 60 a record of 64 bytes is enough; with Data at 63 it takes 65.
constexpr std::size_t kDescriptorValueRequired =
    std::max(sizeof(BthLeGattDescriptorValue), offsetof(BthLeGattDescriptorValue, Data) + 2);

// Count and copy as the GATT list queries do: more items than room (or no buffer) answers
// "more data" with the count needed and copies nothing.
template <typename T>
HResult AnswerList(const std::vector<T>& items, std::uint16_t capacity, T* out,
                   std::uint16_t* count) {
  if (count == nullptr) return kInvalidParameter;
  *count = static_cast<std::uint16_t>(items.size());
  // An empty list succeeds even without a buffer, so a sizing call can end in 0 as well as in
  // kMoreData. Callers have to accept a count of 0 with success as the final answer.
  if (items.empty()) return 0;
  if (out == nullptr || items.size() > capacity) return kMoreData;
  std::copy(items.begin(), items.end(), out);
  return 0;
}

// The record starts zeroed, so members not assigned here read as 0. AttributeHandle is the one the
// later calls look a characteristic up by; the value handle is passed on for the caller's
// information.
BthLeGattCharacteristic CharacteristicRecord(const CharacteristicState& c) {
  BthLeGattCharacteristic record{};
  record.ServiceHandle = c.serviceHandle;
  record.CharacteristicUuid = c.description.uuid;
  record.AttributeHandle = c.description.attributeHandle;
  record.CharacteristicValueHandle = c.valueHandle;
  record.IsReadable = c.description.readable;
  record.IsWritable = c.description.writable;
  record.IsNotifiable = c.description.notifiable;
  record.IsIndicatable = c.description.indicatable;
  return record;
}

// A GATT call on an opened handle: the file, its device and, when named, the characteristic.
struct Call {
  // Both pointers lead into the world's state, so a Call is good only while the world's lock is
  // held. Whatever is needed afterwards is copied into a Record.
  Target target;
  DeviceState* device = nullptr;
  CharacteristicState* characteristic = nullptr;
};

// The handle's target and device; answer is set when there is none.
std::optional<Call> Open(State& s, Handle handle, HResult& answer) {
  const FileHandle* file = s.Find<FileHandle>(handle);
  // A handle of another kind and a handle whose device no longer resolves get the same answer. On
  // success answer is left untouched, so callers initialise it themselves.
  DeviceState* device = file == nullptr ? nullptr : s.Device(file->target);
  if (device == nullptr) {
    answer = kInvalidHandleAnswer;
    return std::nullopt;
  }
  return Call{file->target, device, nullptr};
}

// As Open, with the characteristic of that attribute handle (null record: invalid parameter).
std::optional<Call> OpenAt(State& s, Handle handle, const std::uint16_t* attributeHandle,
                           HResult& answer) {
  std::optional<Call> call = Open(s, handle, answer);
  if (!call) return std::nullopt;
  // Tested after the handle, so a call with both wrong reports the bad handle.
  if (attributeHandle == nullptr) {
    answer = kInvalidParameter;
    return std::nullopt;
  }
  call->characteristic = s.CharacteristicAt(call->target, *attributeHandle);
  if (call->characteristic == nullptr) {
    answer = kNotFound;
    return std::nullopt;
  }
  return call;
}

// The descriptor's characteristic, when the descriptor is its client configuration.
std::optional<Call> OpenDescriptor(State& s, Handle handle, const BthLeGattDescriptor* descriptor,
                                   HResult& answer) {
  // A missing descriptor is passed on as a null attribute handle. OpenAt then answers
  // kInvalidParameter, and the test below does not reach through the null pointer.
  std::optional<Call> call =
      OpenAt(s, handle, descriptor ? &descriptor->CharacteristicHandle : nullptr, answer);
  // Configuration handle 0 means that the characteristic has none. It is tested on its own because
  // a descriptor with AttributeHandle 0 would otherwise compare equal and be accepted.
  if (call && (call->characteristic->configurationHandle == 0 ||
               call->characteristic->configurationHandle != descriptor->AttributeHandle)) {
    answer = kNotFound;
    return std::nullopt;
  }
  return call;
}

// The scripted answer, then the device's own refusals.
HResult DeviceAnswer(State& s, Operation operation, const Call& call, bool permitted,
                     HResult refusal) {
  // The answer is taken even for an absent device, so scripts advance the same way whether or not
  // it is present. Absence then outranks permission: writing a read-only characteristic of an
  // absent device gives kDeviceNotConnected, not refusal. The call must come from OpenAt, since
  // the characteristic is dereferenced.
  const HResult answer =
      s.TakeAnswer(operation, call.target.device, &call.characteristic->description.uuid);
  if (answer != 0) return answer;
  if (!call.device->present) return kDeviceNotConnected;
  return permitted ? 0 : refusal;
}

// Copies what it needs out of the world, so the record can be used once the lock is gone. Bytes
// and subscription flags are left to the caller, as they depend on the operation.
Record MakeRecord(Record::Kind kind, const Call& call, std::uint32_t flags, HResult answer) {
  Record record;
  record.kind = kind;
  record.device = call.target.device;
  record.characteristic = call.characteristic->description.uuid;
  record.attributeHandle = call.characteristic->description.attributeHandle;
  record.flags = flags;
  record.answer = answer;
  return record;
}

}  // namespace

// Works on a service handle too and lists all services of its device. Presence is not checked, so
// the list stays available while the device is disconnected.
HResult SimDevices::GattGetServices(Handle device, std::uint16_t capacity,
                                    BthLeGattService* services, std::uint16_t* count,
                                    std::uint32_t /*flags*/) {
  State& s = SimPlatform::WorldState();
  std::lock_guard<std::mutex> held(s.lock);
  HResult answer = 0;
  const std::optional<Call> call = Open(s, device, answer);
  if (!call) return answer;
  if ((answer = s.TakeAnswer(Operation::kServices, call->target.device, nullptr)) != 0)
    return answer;
  std::vector<BthLeGattService> records;
  for (const ServiceState& service : call->device->services)
    records.push_back(BthLeGattService{service.uuid, service.attributeHandle});
  return AnswerList(records, capacity, services, count);
}

HResult SimDevices::GattGetCharacteristics(Handle device, const BthLeGattService* service,
                                           std::uint16_t capacity,
                                           BthLeGattCharacteristic* characteristics,
                                           std::uint16_t* count, std::uint32_t /*flags*/) {
  State& s = SimPlatform::WorldState();
  std::lock_guard<std::mutex> held(s.lock);
  HResult answer = 0;
  const std::optional<Call> call = Open(s, device, answer);
  if (!call) return answer;
  if ((answer = s.TakeAnswer(Operation::kCharacteristics, call->target.device, nullptr)) != 0)
    return answer;
  // A service handle names its service itself; a device handle needs the service record.
  const ServiceState* chosen = s.Service(call->target);
  // Null here means that the handle was opened on the device node. On a service handle the
  // caller's service record is ignored, even if it names another service.
  if (chosen == nullptr) {
    if (service == nullptr) return kInvalidParameter;
    // Handle and UUID must both match: a record with the right attribute handle but another UUID
    // ends in kNotFound.
    for (const ServiceState& candidate : call->device->services)
      if (candidate.attributeHandle == service->AttributeHandle &&
          SameUuid(candidate.uuid, service->ServiceUuid))
        chosen = &candidate;
    if (chosen == nullptr) return kNotFound;
  }
  std::vector<BthLeGattCharacteristic> records;
  for (const CharacteristicState& characteristic : chosen->characteristics)
    records.push_back(CharacteristicRecord(characteristic));
  return AnswerList(records, capacity, characteristics, count);
}

HResult SimDevices::GattGetDescriptors(Handle service,
                                       const BthLeGattCharacteristic* characteristic,
                                       std::uint16_t capacity, BthLeGattDescriptor* descriptors,
                                       std::uint16_t* count, std::uint32_t /*flags*/) {
  State& s = SimPlatform::WorldState();
  std::lock_guard<std::mutex> held(s.lock);
  HResult answer = 0;
  const std::optional<Call> call =
      OpenAt(s, service, characteristic ? &characteristic->AttributeHandle : nullptr, answer);
  if (!call) return answer;
  const CharacteristicState& c = *call->characteristic;
  if ((answer = s.TakeAnswer(Operation::kDescriptors, call->target.device, &c.description.uuid)) !=
      0)
    return answer;
  std::vector<BthLeGattDescriptor> records;
  // The client configuration is the one descriptor reported, so the list has one entry or none.
  // Without it the call still succeeds, with a count of 0.
  if (c.configurationHandle != 0)
    records.push_back(BthLeGattDescriptor{
        c.serviceHandle, c.description.attributeHandle, kClientCharacteristicConfiguration,
        ShortUuid(kClientConfigurationUuid), c.configurationHandle});
  return AnswerList(records, capacity, descriptors, count);
}

HResult SimDevices::GattGetDescriptorValue(Handle service, const BthLeGattDescriptor* descriptor,
                                           std::uint32_t size, BthLeGattDescriptorValue* value,
                                           std::uint16_t* sizeRequired, std::uint32_t /*flags*/) {
  State& s = SimPlatform::WorldState();
  std::lock_guard<std::mutex> held(s.lock);
  HResult answer = 0;
  const std::optional<Call> call = OpenDescriptor(s, service, descriptor, answer);
  if (!call) return answer;
  // Reading the configuration needs no permission, hence the constant true; the refusal value goes
  // unused. An absent device still answers kDeviceNotConnected.
  if ((answer = DeviceAnswer(s, Operation::kDescriptorValue, *call, true, 0)) != 0) return answer;
  // Written before the buffer is judged, so the call that fails with kMoreData also tells the size
  // to come back with.
  if (sizeRequired != nullptr) *sizeRequired = static_cast<std::uint16_t>(kDescriptorValueRequired);
  if (value == nullptr || size < kDescriptorValueRequired) return kMoreData;
  const CharacteristicState& c = *call->characteristic;
  // Clears exactly the size promised above; anything the caller's buffer has beyond it is left
  // alone.
  std::memset(static_cast<void*>(value), 0, kDescriptorValueRequired);
  value->DescriptorType = kClientCharacteristicConfiguration;
  value->DescriptorUuid = ShortUuid(kClientConfigurationUuid);
  value->ClientCharacteristicConfiguration.IsSubscribeToNotification = c.notifyOn;
  value->ClientCharacteristicConfiguration.IsSubscribeToIndication = c.indicateOn;
  value->DataSize = 2;
  // The same state in raw form, low byte first: bit 0 for notifications, bit 1 for indications.
  // With both on the bytes are 3, 0; with indications alone they are 2, 0.
  value->Data[0] = static_cast<std::uint8_t>((c.notifyOn ? 1 : 0) | (c.indicateOn ? 2 : 0));
  value->Data[1] = 0;
  return 0;
}

HResult SimDevices::GattSetDescriptorValue(Handle service, const BthLeGattDescriptor* descriptor,
                                           const BthLeGattDescriptorValue* value,
                                           std::uint32_t flags) {
  State& s = SimPlatform::WorldState();
  // Declared outside the locked block because it is filled under the lock and handed to AddRecord
  // after the release. Calls that fail before MakeRecord return directly and leave no record.
  Record record;
  {
    std::lock_guard<std::mutex> held(s.lock);
    HResult answer = 0;
    const std::optional<Call> call = OpenDescriptor(s, service, descriptor, answer);
    if (!call) return answer;
    if (value == nullptr) return kInvalidParameter;
    answer = DeviceAnswer(s, Operation::kDescriptorWrite, *call,
                          value->DescriptorType == kClientCharacteristicConfiguration,
                          kInvalidParameter);
    // A refused write is recorded as well, with its answer and the subscription it asked for, so
    // the log shows attempts and not just changes.
    record = MakeRecord(Record::Kind::kDescriptorWrite, *call, flags, answer);
    record.notify = value->ClientCharacteristicConfiguration.IsSubscribeToNotification != 0;
    record.indicate = value->ClientCharacteristicConfiguration.IsSubscribeToIndication != 0;
    // The subscription changes on success alone. It is taken from the two structured flags; the
    // raw Data bytes of the value are not consulted.
    if (answer == 0) {
      call->characteristic->notifyOn = record.notify;
      call->characteristic->indicateOn = record.indicate;
    }
  }
  s.AddRecord(record);
  return record.answer;
}

// A value that does not fit the caller's buffer answers "more data" with the size needed and
// stays the device's next value, as the device would give it again on the next read.
HResult SimDevices::GattGetCharacteristicValue(Handle service,
                                               const BthLeGattCharacteristic* characteristic,
                                               std::uint32_t size,
                                               BthLeGattCharacteristicValue* value,
                                               std::uint16_t* sizeRequired, std::uint32_t flags) {
  State& s = SimPlatform::WorldState();
  Record record;
  {
    std::lock_guard<std::mutex> held(s.lock);
    HResult answer = 0;
    const std::optional<Call> call =
        OpenAt(s, service, characteristic ? &characteristic->AttributeHandle : nullptr, answer);
    if (!call) return answer;
    CharacteristicState& c = *call->characteristic;
    answer = DeviceAnswer(s, Operation::kRead, *call, c.description.readable, kReadNotPermitted);
    record = MakeRecord(Record::Kind::kRead, *call, flags, answer);
    if (answer == 0) {
      // A copy, because pop_front below would destroy the element a reference pointed to. With
      // nothing queued the read succeeds with an empty value instead of waiting or failing.
      const Bytes next = c.reads.empty() ? Bytes{} : c.reads.front();
      const std::size_t required = kCharacteristicValueHeader + next.size();
      if (sizeRequired != nullptr) *sizeRequired = static_cast<std::uint16_t>(required);
      if (value == nullptr || size < required) {
        // Changes the record's answer and leaves its bytes empty, so the log shows that no value
        // was delivered. A queued value of 5 bytes and a buffer one byte short of the header plus
        // 5 ends here, with the value still in the queue.
        record.answer = kMoreData;
      } else {
        if (!c.reads.empty()) c.reads.pop_front();
        value->DataSize = static_cast<std::uint32_t>(next.size());
        std::copy(next.begin(), next.end(), value->Data);
        record.bytes = next;
      }
    }
  }
  s.AddRecord(record);
  // The record's answer is the final one: kMoreData is set there and not in the local answer,
  // which was the device's own.
  return record.answer;
}

HResult SimDevices::GattSetCharacteristicValue(Handle service,
                                               const BthLeGattCharacteristic* characteristic,
                                               const BthLeGattCharacteristicValue* value,
                                               std::uint64_t /*reliableWriteContext*/,
                                               std::uint32_t flags) {
  State& s = SimPlatform::WorldState();
  Record record;
  // Actions are collected under the lock and run after its release, so that they can call back
  // into the world without deadlocking on a lock their own thread holds.
  std::vector<std::function<void()>> behaviours;
  {
    std::lock_guard<std::mutex> held(s.lock);
    HResult answer = 0;
    const std::optional<Call> call =
        OpenAt(s, service, characteristic ? &characteristic->AttributeHandle : nullptr, answer);
    if (!call) return answer;
    if (value == nullptr) return kInvalidParameter;
    const CharacteristicState& c = *call->characteristic;
    answer = DeviceAnswer(s, Operation::kWrite, *call, c.description.writable, kWriteNotPermitted);
    record = MakeRecord(Record::Kind::kWrite, *call, flags, answer);
    // The bytes are kept even if the write is refused. DataSize is taken at its word, so the
    // caller must supply that many bytes behind Data.
    record.bytes.assign(value->Data, value->Data + value->DataSize);
    // All behaviours that fit are run, in the order they are stored, and one without a match
    // accepts any bytes. Copying the action keeps it valid even if the list changes once the lock
    // is released.
    for (const WriteBehaviour& behaviour : s.writeBehaviours)
      if (answer == 0 && behaviour.device == call->target.device &&
          SameUuid(behaviour.characteristic, c.description.uuid) &&
          (!behaviour.match || *behaviour.match == record.bytes))
        behaviours.push_back(behaviour.action);
  }
  s.AddRecord(record);
  // Runs after the write has been recorded, so whatever the actions add to the log follows the
  // write that caused it. They finish before the caller gets its answer.
  for (const std::function<void()>& behaviour : behaviours) behaviour();
  return record.answer;
}

HResult SimDevices::GattRegisterEvent(
    Handle service, std::int32_t eventType,
    const BluetoothGattValueChangedEventRegistration* registration, GattEventCallback callback,
    void* context, Handle* eventHandle, std::uint32_t flags) {
  State& s = SimPlatform::WorldState();
  Record record;
  {
    std::lock_guard<std::mutex> held(s.lock);
    // The registration record has room for one characteristic, so only one is accepted.
    if (eventType != kCharacteristicValueChangedEvent || registration == nullptr ||
        registration->NumCharacteristics != 1 || callback == nullptr || eventHandle == nullptr)
      return kInvalidParameter;
    HResult answer = 0;
    const std::optional<Call> call =
        OpenAt(s, service, &registration->Characteristics[0].AttributeHandle, answer);
    if (!call) return answer;
    const CharacteristicState& c = *call->characteristic;
    // Asks the script directly instead of going through DeviceAnswer, so registering works for an
    // absent device. It does not switch the subscription on either; that takes a write to the
    // descriptor.
    answer = s.TakeAnswer(Operation::kRegister, call->target.device, &c.description.uuid);
    record = MakeRecord(Record::Kind::kRegister, *call, flags, answer);
    // The caller's handle is written on success alone. The registration is held by shared_ptr so
    // that it can outlive its entry in the handle table while GattUnregisterEvent still needs it.
    if (answer == 0)
      *eventHandle = s.AddHandle(std::make_shared<Registration>(
          Registration{call->target, c.description.attributeHandle, c.description.uuid, callback,
                       context, true}));
  }
  s.AddRecord(record);
  return record.answer;
}

// Waits for a callback of the registration that runs on the notification thread, unless that is
// the calling thread: a callback may end its own registration.
HResult SimDevices::GattUnregisterEvent(Handle eventHandle, std::uint32_t flags) {
  State& s = SimPlatform::WorldState();
  Record record;
  {
    // A unique_lock, because the wait below needs a lock it can let go of while the notification
    // thread finishes its callback.
    std::unique_lock<std::mutex> held(s.lock);
    const auto* found = s.Find<std::shared_ptr<Registration>>(eventHandle);
    if (found == nullptr) return kInvalidHandleAnswer;
    // Copying the pointer keeps the registration alive: found points into the handle table and
    // dangles once the entry is erased, yet the wait still compares against this object.
    const std::shared_ptr<Registration> registration = *found;
    record.kind = Record::Kind::kUnregister;
    record.device = registration->target.device;
    record.characteristic = registration->characteristic;
    record.attributeHandle = registration->attributeHandle;
    record.flags = flags;
    record.answer = s.TakeAnswer(Operation::kUnregister, registration->target.device,
                                 &registration->characteristic);
    // A scripted failure changes nothing: the registration stays live and its handle can be used
    // to try again.
    if (record.answer == 0) {
      // Marked before the wait, so that whoever still holds the registration can see that it has
      // ended. The handle goes in the same locked step, and a second unregister finds nothing.
      registration->live = false;
      s.handles.erase(eventHandle);
      // Without a deadline, the wait lasts as long as the callback does. On the notification
      // thread it could not end, because that thread would be waiting for the callback it is
      // itself running.
      if (std::this_thread::get_id() != s.notificationThread)
        s.WaitUntil(held, std::nullopt, [&] { return s.delivering != registration.get(); });
    }
  }
  s.AddRecord(record);
  return record.answer;
}

}  // namespace cardble::sim
