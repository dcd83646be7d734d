// Carries the value-changed callbacks of Windows to the seam's GattEventCallback. Windows calls
// back in the system convention (stdcall on x86), the seam's callback is an ordinary function, so
// Windows is handed Deliver with a key of this relay as its context.
//
// The relay also makes unregistering final, as the seam promises: Windows does not document that
// BluetoothGATTUnregisterEvent waits for a callback in progress, nor that none starts after it
// returns. A key is only a number: Remove waits for the deliveries of that key in progress on
// other threads, and a callback that comes later finds no key and is dropped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/win32/WindowsApi.h"
#include "seam/Platform.h"

namespace cardble::win32 {

class GattEventRelay {
 public:
  static GattEventRelay& Instance();

  // The key to pass to Windows as the callback context of a new registration.
  void* Add(GattEventCallback callback, void* context);
  // After Remove returns, no callback of the key runs or will run, except one that is running on
  // the calling thread itself (a handler that unregisters its own event).
  void Remove(void* key);

  // The callback given to Windows.
  static void CARDBLE_WINAPI Deliver(std::int32_t eventType, void* eventOut, void* key);

 private:
  struct Target {
    GattEventCallback callback;
    void* context;
    int running = 0;
    bool removing = false;
  };

  void Relay(std::int32_t eventType, void* eventOut, std::uintptr_t key);

  std::mutex lock_;
  std::condition_variable finished_;
  std::map<std::uintptr_t, Target> targets_;
  std::uintptr_t nextKey_ = 1;
};

}  // namespace cardble::win32
