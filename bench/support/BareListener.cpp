#include "support/BareListener.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boundary/ConnectionFactory.h"
#include "boundary/DeviceRegistry.h"
#include "seam/Platform.h"
#include "seam/ServiceUuids.h"

namespace cardble::bench {
namespace {

constexpr std::uint32_t kReadRoom = 8192;
constexpr std::uint32_t kWriteRoom = 16;

// Counts in 32-bit words, which keeps the record aligned for its fields. Adding a whole word
// before the division rounds up and leaves at least one byte over: a total of 20 bytes takes 6
// words, and so does 21.
std::size_t WordsFor(std::uint32_t bytes) {
  return (kCharacteristicValueHeader + bytes + sizeof(std::uint32_t)) / sizeof(std::uint32_t);
}

[[noreturn]] void Fail(const char* what, const std::string& name) {
  std::fprintf(stderr, "bench: baseline on \"%s\": %s\n", name.c_str(), what);
  std::abort();
}

}  // namespace

BareListener::BareListener(const std::string& connectionName, const Guid& characteristic,
                           Action action)
    : action_(std::move(action)),
      readValue_(WordsFor(kReadRoom)),
      writeValue_(WordsFor(kWriteRoom)) {
  const std::optional<std::string> path = FindDevicePath(connectionName.c_str());
  if (!path) Fail("not enumerated", connectionName);
  context_ = OpenDeviceContext(*path);
  int index = 0;
  // The null check comes first because the next operand dereferences the context; the index stored
  // there picks the service to discover.
  if (!context_ || DecidingService(*context_, &index) == nullptr)
    Fail("not opened", connectionName);
  context_->DiscoverCharacteristics(context_->services[index]);
  service_ = OpenService(context_.get(), TorvexServiceUuid);
  const BthLeGattCharacteristic* record = Find(characteristic);
  if (service_ == kInvalidHandle || record == nullptr) Fail("no service", connectionName);
  BluetoothGattValueChangedEventRegistration registration{};
  registration.NumCharacteristics = 1;
  registration.Characteristics[0] = *record;
  ThePlatform().GattRegisterEvent(service_, kCharacteristicValueChangedEvent, &registration,
                                  &BareListener::OnEvent, this, &event_, kGattFlagNone);
  // Notifications go on last, so that the first value already finds its handler registered.
  if (event_ == kInvalidHandle || SetClientConfiguration(service_, record, true) != 0)
    Fail("no registration", connectionName);
}

BareListener::~BareListener() {
  Platform& platform = ThePlatform();
  if (event_ != kInvalidHandle) platform.GattUnregisterEvent(event_, kGattFlagNone);
  for (const auto& [index, handle] : context_->serviceHandles) platform.CloseHandle(handle);
  context_->serviceHandles.clear();
}

void BareListener::OnEvent(std::int32_t, void* event, void* context) {
  auto* self = static_cast<BareListener*>(context);
  ++self->calls;
  if (!self->action_) return;
  const auto* change = static_cast<const BluetoothGattValueChangedEvent*>(event);
  self->action_(*self, change->CharacteristicValue->Data, change->CharacteristicValue->DataSize);
}

const BthLeGattCharacteristic* BareListener::Find(const Guid& characteristic) const {
  return context_->FindCharacteristic(&characteristic);
}

std::uint32_t BareListener::Read(const Guid& characteristic, std::uint32_t capacity) {
  // The buffer has room for 8192 bytes, so a request for 10000 is cut to that.
  capacity = std::min(capacity, kReadRoom);
  auto* value = reinterpret_cast<BthLeGattCharacteristicValue*>(readValue_.data());
  value->DataSize = capacity;
  std::uint16_t sizeRequired = 0;
  // The flag forces a read from the device, since a cached value could be an earlier block.
  if (ThePlatform().GattGetCharacteristicValue(service_, Find(characteristic),
                                               kCharacteristicValueHeader + capacity, value,
                                               &sizeRequired, kGattFlagForceReadFromDevice) != 0)
    return 0;
  return value->DataSize;
}

void BareListener::Write(const Guid& characteristic, const unsigned char* bytes,
                         std::uint32_t length) {
  // Anything past 16 bytes is dropped: a 20-byte value is sent as its first 16.
  length = std::min(length, kWriteRoom);
  auto* value = reinterpret_cast<BthLeGattCharacteristicValue*>(writeValue_.data());
  value->DataSize = length;
  std::memcpy(value->Data, bytes, length);
  ThePlatform().GattSetCharacteristicValue(service_, Find(characteristic), value, 0, kGattFlagNone);
}

}  // namespace cardble::bench
