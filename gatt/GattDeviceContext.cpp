#include "gatt/GattDeviceContext.h"

#include <algorithm>
#include <array>
#include <vector>

#include "gatt/DiagnosticLog.h"
#include "gatt/Platform.h"
#include "gatt/Uuid.h"

using namespace cardble;

namespace {

// Answers with which the platform asks for a secured link. 2 is compared as a plain number.
constexpr HResult kAskedForAuthentication = 2;
// A platform that keeps asking for security cannot hold the caller: the first call and at most
// three repeats, enough to add both flags and try once more.
constexpr int kMaxSecuredCalls = 4;
// The answer RegisterNotification repeats on with an authenticated registration, a plain number.
constexpr HResult kRetryAuthenticated = 5;

template <class Call>
HResult CallWithSecurityRepeats(std::uint32_t flags, Call&& call) {
  HResult answer = 0;
  for (int i = 0; i < kMaxSecuredCalls; ++i) {
    answer = call(flags);
    if (answer == kInsufficientEncryption)
      flags |= kGattFlagConnectionEncrypted;
    else if (answer == kAskedForAuthentication)
      flags |= kGattFlagConnectionAuthenticated;
    else
      break;
  }
  return answer;
}

// A characteristic value record with room for capacity bytes, aligned for its DataSize field: in
// the record itself up to a whole block and a little more, so that the reads and writes of the
// readers' hot paths allocate nothing; on the heap beyond (a host may ask for more).
class ValueRecord {
 public:
  explicit ValueRecord(std::uint32_t capacity) {
    const std::size_t words =
        (kCharacteristicValueHeader + capacity + sizeof(std::uint64_t)) / sizeof(std::uint64_t);
    if (words > local_.size()) {
      heap_.assign(words, 0);
      words_ = heap_.data();
    } else {
      std::fill_n(local_.data(), words, 0);
      words_ = local_.data();
    }
    count_ = words;
    value()->DataSize = capacity;
  }
  ValueRecord(const ValueRecord&) = delete;
  ValueRecord& operator=(const ValueRecord&) = delete;

  BthLeGattCharacteristicValue* value() {
    return reinterpret_cast<BthLeGattCharacteristicValue*>(words_);
  }
  std::uint32_t bytes() const { return static_cast<std::uint32_t>(count_ * sizeof(std::uint64_t)); }

 private:
  static constexpr std::size_t kLocalWords = (kCharacteristicValueHeader + 520) / 8 + 1;
  std::array<std::uint64_t, kLocalWords> local_;
  std::vector<std::uint64_t> heap_;
  std::uint64_t* words_ = nullptr;
  std::size_t count_ = 0;
};

// The event handle, or kInvalidHandle with the platform's answer in *answer.
Handle RegisterValueChanged(Handle service, const BthLeGattCharacteristic& characteristic,
                            GattDeviceContext* context, std::uint32_t flags, HResult* answer) {
  BluetoothGattValueChangedEventRegistration registration{};
  registration.NumCharacteristics = 1;
  registration.Characteristics[0] = characteristic;
  Handle event = kInvalidHandle;
  *answer = ThePlatform().GattRegisterEvent(service, kCharacteristicValueChangedEvent,
                                            &registration, &OnValueChanged, context, &event, flags);
  if (event == kInvalidHandle && *answer == 0) *answer = kInvalidParameter;
  LogPlatformAnswer("GattRegisterEvent", *answer);
  return event;
}

// A refused unregistration is asked again a few times: the registration points at this context,
// which must not be released while the platform may still call back with it.
constexpr int kUnregisterAttempts = 3;

bool Unregister(Handle event) {
  if (event == kInvalidHandle) return true;
  for (int attempt = 0; attempt < kUnregisterAttempts; ++attempt)
    if (ThePlatform().GattUnregisterEvent(event, kGattFlagNone) == 0) return true;
  return false;
}

}  // namespace

void GattDeviceContext::DiscoverCharacteristics(const BthLeGattService& service) {
  LogPlatformAnswer("GattGetCharacteristics",
                    ThePlatform().GattGetCharacteristics(deviceHandle, &service, kMaxCharacteristics,
                                                         characteristics, &characteristicCount,
                                                         kGattFlagNone));
  characteristicCount = std::min<std::uint16_t>(characteristicCount, kMaxCharacteristics);
}

const BthLeGattCharacteristic* GattDeviceContext::FindCharacteristic(const Guid* uuid) const {
  if (uuid == nullptr) return nullptr;
  for (int i = 0; i < characteristicCount; ++i)
    if (UuidMatches(characteristics[i].CharacteristicUuid, *uuid)) return &characteristics[i];
  return nullptr;
}

HResult GattDeviceContext::WriteCharacteristic(Handle service, const Guid* uuid,
                                               const unsigned char* bytes, std::uint32_t length) {
  const BthLeGattCharacteristic* characteristic = FindCharacteristic(uuid);
  if (service == kInvalidHandle) return 0;
  ValueRecord record(length);
  if (length > 0) std::copy(bytes, bytes + length, record.value()->Data);
  const HResult answer = CallWithSecurityRepeats(kGattFlagNone, [&](std::uint32_t flags) {
    return ThePlatform().GattSetCharacteristicValue(service, characteristic, record.value(), 0,
                                                    flags);
  });
  LogPlatformAnswer("GattSetCharacteristicValue", answer);
  return answer;
}

std::uint16_t GattDeviceContext::ReadCharacteristic(Handle service, const Guid* uuid,
                                                    unsigned char* buffer, std::uint32_t capacity) {
  const BthLeGattCharacteristic* characteristic = FindCharacteristic(uuid);
  if (service == kInvalidHandle) return 0;
  // The count is 16-bit: a larger capacity could not be reported.
  capacity = std::min<std::uint32_t>(capacity, 0xFFFF);
  ValueRecord record(capacity);
  const HResult answer =
      CallWithSecurityRepeats(kGattFlagForceReadFromDevice, [&](std::uint32_t flags) {
        std::uint16_t sizeRequired = 0;
        return ThePlatform().GattGetCharacteristicValue(service, characteristic,
                                                        kCharacteristicValueHeader + capacity,
                                                        record.value(), &sizeRequired, flags);
      });
  LogPlatformAnswer("GattGetCharacteristicValue", answer);
  if (answer != 0) return 0;
  const std::uint32_t count = std::min(record.value()->DataSize, capacity);
  if (count > 0) std::copy(record.value()->Data, record.value()->Data + count, buffer);
  return static_cast<std::uint16_t>(count);
}

HResult GattDeviceContext::RegisterNotification(Handle service,
                                                const BthLeGattCharacteristic* characteristic,
                                                NotifyHandler handler, void* context) {
  if (characteristic == nullptr) return kInvalidParameter;
  HResult registered = 0;
  Handle event = RegisterValueChanged(service, *characteristic, this, kGattFlagNone, &registered);
  HResult answer = SetClientConfiguration(service, characteristic, true);
  if (answer == kRetryAuthenticated) {
    if (event == kInvalidHandle)
      event = RegisterValueChanged(service, *characteristic, this, kGattFlagConnectionAuthenticated,
                                   &registered);
    answer = SetClientConfiguration(service, characteristic, true);
  }
  if (answer != 0) {
    EndUnrecorded(event);
    return answer;
  }
  // Without an event registration no value would ever reach the handler: that is a failure,
  // whatever the descriptor write answered.
  if (event == kInvalidHandle) return registered;
  const int slot = usedSlots.load(std::memory_order_relaxed);
  if (slot >= kRegistrationSlots) {
    EndUnrecorded(event);
    return kNoFreeRegistrationSlot;
  }
  registrations[slot] = {service, event, context, std::move(handler),
                         characteristic->AttributeHandle};
  usedSlots.store(slot + 1, std::memory_order_release);
  return 0;
}

void GattDeviceContext::EndRegistrations() {
  if (registrationsEnded_) return;
  registrationsEnded_ = true;
  const int used = usedSlots.load(std::memory_order_acquire);
  for (int i = 0; i < used; ++i) {
    const NotificationRegistration& registration = registrations[i];
    if (registration.eventHandle == kInvalidHandle) continue;
    for (int c = 0; c < characteristicCount; ++c)
      if (characteristics[c].AttributeHandle == registration.attributeHandle)
        SetClientConfiguration(registration.serviceHandle, &characteristics[c], false);
    if (!Unregister(registration.eventHandle)) registrationsLeftOpen_ = true;
  }
}

void GattDeviceContext::EndUnrecorded(Handle event) {
  // Its events find no slot of their own; the context must outlive them.
  if (!Unregister(event)) registrationsLeftOpen_ = true;
}

bool GattDeviceContext::MayBeReleased() const { return !registrationsLeftOpen_; }
