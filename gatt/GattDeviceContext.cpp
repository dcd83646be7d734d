#include "gatt/GattDeviceContext.h"

#include <algorithm>
#include <utility>

#include "base/DiagnosticLog.h"
#include "base/FramingObserver.h"
#include "base/Uuid.h"
#include "seam/NoThrow.h"
#include "seam/Platform.h"
#include "seam/ValueRecord.h"

namespace cardble {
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

// The event handle, or kInvalidHandle with the platform's answer in *answer.
Handle RegisterValueChanged(Handle service, const BthLeGattCharacteristic& characteristic,
                            GattDeviceContext* context, std::uint32_t flags, HResult* answer) {
  BluetoothGattValueChangedEventRegistration registration{};
  registration.NumCharacteristics = 1;
  registration.Characteristics[0] = characteristic;
  Handle event = kInvalidHandle;
  *answer =
      SeamPlatform().GattRegisterEvent(service, kCharacteristicValueChangedEvent, &registration,
                                       &OnValueChanged, context, &event, flags);
  if (event == kInvalidHandle && *answer == 0) *answer = kInvalidParameter;
  LogPlatformAnswer("GattRegisterEvent", *answer);
  return event;
}

// A refused unregistration is asked again a few times: the registration points at this context,
// which must not be released while the platform may still call back with it.
constexpr int kUnregisterAttempts = 3;

// A platform layer that throws is taken as a refusal: the registration may still be live.
bool Unregister(Handle event) {
  if (event == kInvalidHandle) return true;
  for (int attempt = 0; attempt < kUnregisterAttempts; ++attempt)
    if (AnswerOrFailure(kOutOfMemory, [event] {
          return SeamPlatform().GattUnregisterEvent(event, kGattFlagNone);
        }) == 0)
      return true;
  return false;
}

}  // namespace

void GattDeviceContext::DiscoverCharacteristics(const BthLeGattService& service) {
  LogPlatformAnswer(
      "GattGetCharacteristics",
      SeamPlatform().GattGetCharacteristics(deviceHandle, &service, kMaxCharacteristics,
                                            characteristics, &characteristicCount, kGattFlagNone));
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
  const HResult answer = AnswerOrFailure(kOutOfMemory, [&] {
    ValueRecord record(length);
    const BthLeGattCharacteristicValue* value = record.Fill(bytes, length);
    return CallWithSecurityRepeats(kGattFlagNone, [&](std::uint32_t flags) {
      return SeamPlatform().GattSetCharacteristicValue(service, characteristic, value, 0, flags);
    });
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
  return AnswerOrFailure(std::uint16_t{0}, [&] {
    ValueRecord record(capacity);
    const HResult answer =
        CallWithSecurityRepeats(kGattFlagForceReadFromDevice, [&](std::uint32_t flags) {
          std::uint16_t sizeRequired = 0;
          return SeamPlatform().GattGetCharacteristicValue(service, characteristic, record.Size(),
                                                           record.Value(), &sizeRequired, flags);
        });
    LogPlatformAnswer("GattGetCharacteristicValue", answer);
    if (answer != 0) return std::uint16_t{0};
    const BthLeGattCharacteristicValue* value = record.Value();
    const std::uint32_t count = std::min(value->DataSize, capacity);
    if (count > 0) std::copy(value->Data, value->Data + count, buffer);
    // Bytes beyond the capacity were never taken; the record's go with it.
    MarkCopied(value->Data, buffer, count);
    MarkForgotten(value->Data, record.Size() - kCharacteristicValueHeader);
    return static_cast<std::uint16_t>(count);
  });
}

// An exception on the way (a platform layer that could not allocate) undoes the event
// registration made so far.
HResult GattDeviceContext::RegisterNotification(Handle service,
                                                const BthLeGattCharacteristic* characteristic,
                                                NotifyHandler handler, void* context) {
  if (characteristic == nullptr) return kInvalidParameter;
  Handle event = kInvalidHandle;
  try {
    return Register(service, *characteristic, std::move(handler), context, event);
  } catch (...) {
    EndUnrecorded(event);
    return kOutOfMemory;
  }
}

HResult GattDeviceContext::Register(Handle service, const BthLeGattCharacteristic& characteristic,
                                    NotifyHandler handler, void* context, Handle& event) {
  HResult registered = 0;
  event = RegisterValueChanged(service, characteristic, this, kGattFlagNone, &registered);
  HResult answer = SetClientConfiguration(service, &characteristic, true);
  if (answer == kRetryAuthenticated) {
    if (event == kInvalidHandle)
      event = RegisterValueChanged(service, characteristic, this, kGattFlagConnectionAuthenticated,
                                   &registered);
    answer = SetClientConfiguration(service, &characteristic, true);
  }
  if (answer != 0) {
    EndUnrecorded(std::exchange(event, kInvalidHandle));
    return answer;
  }
  // Without an event registration no value would ever reach the handler: that is a failure,
  // whatever the descriptor write answered.
  if (event == kInvalidHandle) return registered;
  const int slot = usedSlots.load(std::memory_order_relaxed);
  if (slot >= kRegistrationSlots) {
    EndUnrecorded(std::exchange(event, kInvalidHandle));
    return kNoFreeRegistrationSlot;
  }
  registrations[slot] = {service, event, context, std::move(handler),
                         characteristic.AttributeHandle};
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

}  // namespace cardble
