// The record through which a connection reaches its device: the opened device handle, its GATT
// services, the characteristics of the one reader service the factory chose, the device interface
// path, the handles opened for single services and the 32 notification slots.
//
// Threads: filled on the host's thread before the connection exists; registrations are made on the
// connection's worker thread and read by OnValueChanged on the platform's notification thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "gatt/NotificationRegistration.h"
#include "seam/BluetoothLeTypes.h"

namespace cardble {

struct GattDeviceContext {
  static constexpr int kMaxServices = 170;
  static constexpr int kMaxCharacteristics = 113;
  static constexpr int kRegistrationSlots = 32;
  static constexpr int kPathSize = 260;

  Handle deviceHandle = kInvalidHandle;
  BthLeGattService services[kMaxServices] = {};
  BthLeGattCharacteristic characteristics[kMaxCharacteristics] = {};
  std::uint16_t serviceCount = 0;
  std::uint16_t characteristicCount = 0;
  char path[kPathSize] = {};
  std::map<std::int32_t, Handle> serviceHandles;
  std::array<NotificationRegistration, kRegistrationSlots> registrations;

  // The device's instance identifier as the last enumeration knew it, copied by the factory when
  // it opens the device, so that an enumeration on the host's thread may rebuild the process-wide
  // map while the connection's threads look the identifier up. nullopt: the device was not in it.
  std::optional<std::wstring> instanceId;
  // Slots are filled in order and published through this count: OnValueChanged on the
  // notification thread reads only the first usedSlots, written before the count was raised.
  std::atomic<int> usedSlots{0};
  // Set when the connection begins to close: OnValueChanged calls no further handler.
  std::atomic<bool> closing{false};

  // Fills characteristics and characteristicCount for one service.
  void DiscoverCharacteristics(const BthLeGattService& service);
  // The first of the first characteristicCount records whose UUID matches; null for none.
  const BthLeGattCharacteristic* FindCharacteristic(const Guid* uuid) const;
  // None of these operations throws: a failed allocation is a failed write (kOutOfMemory), read
  // (0 bytes) or registration (kOutOfMemory, nothing left registered).
  // 0 on success, else the platform's answer. Service handle -1: writes nothing and answers 0.
  HResult WriteCharacteristic(Handle service, const Guid* uuid, const unsigned char* bytes,
                              std::uint32_t length);
  // The number of bytes placed in buffer (never more than capacity); 0 on failure.
  std::uint16_t ReadCharacteristic(Handle service, const Guid* uuid, unsigned char* buffer,
                                   std::uint32_t capacity);
  // Registers handler for value changes of characteristic (null: nothing registered, non-zero
  // answer) and switches its notifications on; 0 on success. A refused event registration
  // answers the platform's refusal; one that no free slot can hold is undone and answers
  // kNoFreeRegistrationSlot.
  HResult RegisterNotification(Handle service, const BthLeGattCharacteristic* characteristic,
                               NotifyHandler handler, void* context);
  // Switches every recorded registration's characteristic off and unregisters its event, once;
  // later calls do nothing. The slots keep their fields. When it returns, no handler runs any more
  // (a handler running on the calling thread itself excepted).
  void EndRegistrations();
  // Whether the calling thread is inside OnValueChanged for this context (a handler runs here).
  bool DispatchingOnThisThread() const;
  // False once the platform has refused to end one of the context's event registrations: it may
  // still call back with this context, and a handler may still be running, so the connection
  // keeps itself and this context (silent, closing) rather than releasing them: a small leak
  // instead of a use after free.
  bool MayBeReleased() const;

 private:
  HResult Register(Handle service, const BthLeGattCharacteristic& characteristic,
                   NotifyHandler handler, void* context, Handle& event);
  // Ends an event registration that no slot records (a failed or unplaceable registration).
  void EndUnrecorded(Handle event);

  bool registrationsEnded_ = false;
  bool registrationsLeftOpen_ = false;
};

// The answer of a registration that the platform accepted but no free slot could hold; it is
// undone at once, since CloseDevice could never end it.
inline constexpr HResult kNoFreeRegistrationSlot = kOutOfMemory;

// Switches the characteristic's notifications (or indications) on or off through its client
// configuration descriptor; 0 on success. Off is written too, so a closed connection leaves the
// reader silent.
HResult SetClientConfiguration(Handle service, const BthLeGattCharacteristic* characteristic,
                               bool on);

// The callback given to the platform at registration; context is the GattDeviceContext.
void OnValueChanged(std::int32_t eventType, void* event, void* context);

}  // namespace cardble
