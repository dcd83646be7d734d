// BluetoothApis.dll of the fake stack: the nine Bluetooth LE GATT functions the platform resolves,
// with their documented prototypes, served from the world. The platform calls them with the
// kernel handles of the device files it opened (DevicePaths.h); each stands for the world's
// interface of that name, opened in the world on first use and kept for the process.
//
// Value changes come from the world's own notification thread, and only while the client
// configuration is on; the world waits in unregistering for a callback in progress. Windows does
// not promise that no callback starts once BluetoothGATTUnregisterEvent has returned, so this
// stack delivers one more, late, from a thread of its own after each unregistration: the
// platform's relay must drop it. Registrations never ended are reported when the process ends.
#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "seam/BluetoothLeTypes.h"
#include "tests/win32/fakestack/DevicePaths.h"
#include "tests/win32/fakestack/FakeKernel32.h"
#include "tests/win32/fakestack/FakeWorld.h"

namespace cardble::fakestack {
namespace {

// PFNBLUETOOTH_GATT_EVENT_CALLBACK: the system's convention.
using EventCallback = void(CARDBLE_WINAPI*)(std::int32_t eventType, void* eventOut, void* context);

constexpr HResult kInvalidHandleAnswer = static_cast<HResult>(0x80070006u);  // E_HANDLE

HResult FromWin32(Dword error) {
  return error == 0 ? 0 : static_cast<HResult>(0x80070000u | (error & 0xFFFFu));
}

// The world's handle for the interface behind a kernel handle; kInvalidHandle with answer set
// when there is none.
Handle WorldHandle(WinHandle file, HResult& answer) {
  static std::mutex lock;
  static std::map<std::string, Handle> opened;
  const std::optional<std::string> path = WorldPathOf(file);
  if (!path) {
    answer = kInvalidHandleAnswer;
    return kInvalidHandle;
  }
  std::lock_guard<std::mutex> held(lock);
  auto found = opened.find(*path);
  if (found != opened.end()) return found->second;
  const Handle handle = World().CreateFile(path->c_str(), kGenericRead | kGenericWrite,
                                           kFileShareRead | kFileShareWrite, kOpenExisting);
  if (handle == kInvalidHandle) {
    answer = FromWin32(World().GetLastError());
    return kInvalidHandle;
  }
  opened.emplace(*path, handle);
  return handle;
}

// Runs call with the world's handle behind file, or answers why there is none.
template <typename Call>
HResult OnWorldHandle(WinHandle file, Call call) {
  HResult answer = 0;
  const Handle handle = WorldHandle(file, answer);
  return handle == kInvalidHandle ? answer : call(handle);
}

// One registration: the platform's callback and context, called in the system's convention.
struct Subscriber {
  EventCallback callback;
  void* context;
};

void DeliverToSubscriber(std::int32_t eventType, void* eventOut, void* subscriber) {
  const auto* target = static_cast<const Subscriber*>(subscriber);
  target->callback(eventType, eventOut, target->context);
}

class Registrations {
 public:
  ~Registrations() {
    if (!live_.empty())
      ReportLine("fake BluetoothApis: " + std::to_string(live_.size()) +
                 " event registration(s) never ended");
  }
  void Add(Handle event, Subscriber* subscriber) {
    std::lock_guard<std::mutex> held(lock_);
    live_[event] = subscriber;
  }
  Subscriber* Take(Handle event) {
    std::lock_guard<std::mutex> held(lock_);
    auto found = live_.find(event);
    if (found == live_.end()) return nullptr;
    Subscriber* subscriber = found->second;
    live_.erase(found);
    return subscriber;
  }

 private:
  std::mutex lock_;
  std::map<Handle, Subscriber*> live_;
};
Registrations registrations;

// The late callback: a one-byte value change for attribute 0, after the registration is gone.
struct LateDelivery {
  Subscriber subscriber;
  std::uint8_t value[8] = {1, 0, 0, 0, 0xEE};
};

Dword CARDBLE_WINAPI DeliverLate(void* argument) {
  auto* late = static_cast<LateDelivery*>(argument);
  // Past the moment the platform's own unregistration has returned, well within the pauses of a
  // connection's destruction.
  Sleep(50);
  BluetoothGattValueChangedEvent event{};
  event.CharacteristicValueDataSize = 1;
  event.CharacteristicValue = reinterpret_cast<BthLeGattCharacteristicValue*>(late->value);
  late->subscriber.callback(kCharacteristicValueChangedEvent, &event, late->subscriber.context);
  delete late;
  return 0;
}

void StartLateDelivery(const Subscriber& subscriber) {
  auto* late = new LateDelivery{subscriber};
  WinHandle thread = CreateThread(nullptr, 0, &DeliverLate, late, 0, nullptr);
  if (thread == nullptr)
    delete late;
  else
    CloseHandle(thread);
}

}  // namespace
}  // namespace cardble::fakestack

using namespace cardble;
using namespace cardble::fakestack;

extern "C" {

HResult CARDBLE_WINAPI BluetoothGATTGetServices(WinHandle device, std::uint16_t capacity,
                                                BthLeGattService* services, std::uint16_t* count,
                                                Dword flags) {
  return OnWorldHandle(device, [&](Handle handle) {
    return World().GattGetServices(handle, capacity, services, count, flags);
  });
}

HResult CARDBLE_WINAPI BluetoothGATTGetCharacteristics(WinHandle device,
                                                       const BthLeGattService* service,
                                                       std::uint16_t capacity,
                                                       BthLeGattCharacteristic* characteristics,
                                                       std::uint16_t* count, Dword flags) {
  return OnWorldHandle(device, [&](Handle handle) {
    return World().GattGetCharacteristics(handle, service, capacity, characteristics, count, flags);
  });
}

HResult CARDBLE_WINAPI BluetoothGATTGetDescriptors(WinHandle service,
                                                   const BthLeGattCharacteristic* characteristic,
                                                   std::uint16_t capacity,
                                                   BthLeGattDescriptor* descriptors,
                                                   std::uint16_t* count, Dword flags) {
  return OnWorldHandle(service, [&](Handle handle) {
    return World().GattGetDescriptors(handle, characteristic, capacity, descriptors, count, flags);
  });
}

HResult CARDBLE_WINAPI BluetoothGATTGetDescriptorValue(WinHandle service,
                                                       const BthLeGattDescriptor* descriptor,
                                                       Dword size, BthLeGattDescriptorValue* value,
                                                       std::uint16_t* sizeRequired, Dword flags) {
  return OnWorldHandle(service, [&](Handle handle) {
    return World().GattGetDescriptorValue(handle, descriptor, size, value, sizeRequired, flags);
  });
}

HResult CARDBLE_WINAPI BluetoothGATTSetDescriptorValue(WinHandle service,
                                                       const BthLeGattDescriptor* descriptor,
                                                       const BthLeGattDescriptorValue* value,
                                                       Dword flags) {
  return OnWorldHandle(service, [&](Handle handle) {
    return World().GattSetDescriptorValue(handle, descriptor, value, flags);
  });
}

HResult CARDBLE_WINAPI BluetoothGATTGetCharacteristicValue(
    WinHandle service, const BthLeGattCharacteristic* characteristic, Dword size,
    BthLeGattCharacteristicValue* value, std::uint16_t* sizeRequired, Dword flags) {
  return OnWorldHandle(service, [&](Handle handle) {
    return World().GattGetCharacteristicValue(handle, characteristic, size, value, sizeRequired,
                                              flags);
  });
}

HResult CARDBLE_WINAPI BluetoothGATTSetCharacteristicValue(
    WinHandle service, const BthLeGattCharacteristic* characteristic,
    const BthLeGattCharacteristicValue* value, std::uint64_t reliableWriteContext, Dword flags) {
  return OnWorldHandle(service, [&](Handle handle) {
    return World().GattSetCharacteristicValue(handle, characteristic, value, reliableWriteContext,
                                              flags);
  });
}

HResult CARDBLE_WINAPI BluetoothGATTRegisterEvent(
    WinHandle service, std::int32_t eventType,
    const BluetoothGattValueChangedEventRegistration* registration, EventCallback callback,
    void* context, WinHandle* eventHandle, Dword flags) {
  if (callback == nullptr || eventHandle == nullptr) return kInvalidParameter;
  return OnWorldHandle(service, [&](Handle handle) {
    auto* subscriber = new Subscriber{callback, context};
    Handle event = kInvalidHandle;
    const HResult answer = World().GattRegisterEvent(
        handle, eventType, registration, &DeliverToSubscriber, subscriber, &event, flags);
    if (answer != 0) {
      delete subscriber;
      return answer;
    }
    registrations.Add(event, subscriber);
    *eventHandle = reinterpret_cast<WinHandle>(event);
    return answer;
  });
}

HResult CARDBLE_WINAPI BluetoothGATTUnregisterEvent(WinHandle eventHandle, Dword flags) {
  const auto event = reinterpret_cast<Handle>(eventHandle);
  const HResult answer = World().GattUnregisterEvent(event, flags);
  if (answer != 0) return answer;
  if (Subscriber* subscriber = registrations.Take(event)) {
    StartLateDelivery(*subscriber);
    delete subscriber;
  }
  return answer;
}

}  // extern "C"
