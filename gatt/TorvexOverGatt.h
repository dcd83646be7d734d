// The GATT base of every reader class: commands go out through Send (Char0200Uuid), responses and
// data come back through Receive (the characteristic a status handler selected), and a worker
// thread of the connection's own runs the reader's Subscribe and then watches whether the device
// is still present.
//
// Threads: the host's thread runs the interface operations and the destruction; the worker thread
// runs Subscribe and the presence poll and calls disconnectCallback; the platform's notification
// thread runs the readers' handlers and so dataCallback and most listener calls. No lock of this
// class is held while a host callback runs.
//
// Destruction goes through slot 0 (DestroyConnection), which first stops everything that could
// call into the object (the worker thread and every notification registration), then runs the
// destructors from the most derived class down. It may be called from inside dataCallback or
// disconnectCallback:
//  - on the worker thread (disconnectCallback), the thread is detached rather than waited for, and
//    it touches nothing of the connection once the callback has returned;
//  - inside one of the connection's own handlers (dataCallback on the notification thread), no
//    handler is called again from that moment, and the rest of the destruction is handed to a
//    clean-up thread of its own: it waits for the running handler to return (the unregistration
//    does), so neither the handler nor the reader code around it runs on a destroyed object.
//    Should no such thread start, the connection stays silent but allocated: a leak rather than a
//    use after free.
// The worker thread waits on a stop event, never in blind sleeps, so a destruction costs the
// device's own closing pauses and little more, whatever the thread was doing.
#pragma once

#include <cardble/cardble.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "gatt/ConnectionWithStore.h"
#include "gatt/GattDeviceContext.h"
#include "seam/BluetoothLeTypes.h"
#include "seam/NoThrow.h"

namespace cardble {

class TorvexOverGatt : public ConnectionWithStore {
 public:
  static constexpr int kSubscribeAttempts = 14;
  static constexpr std::uint32_t kSubscribePauseMs = 2000;
  static constexpr std::uint32_t kOpenWaitMs = 260000;
  static constexpr std::uint32_t kPresencePollMs = 5000;
  // A device list that cannot be had is asked for again within the same poll, this many times in
  // all and this far apart, before the device counts as gone.
  static constexpr int kPresenceQueryAttempts = 4;
  static constexpr std::uint32_t kPresenceRetryPauseMs = 250;

  // Takes ownership of context (which the factory has opened and filled).
  explicit TorvexOverGatt(GattDeviceContext* context);
  virtual ~TorvexOverGatt();

  void* CARDBLE_THISCALL DestroyConnection(unsigned int flags) override;
  std::int32_t CARDBLE_THISCALL Send(const unsigned char* data, std::int32_t length,
                                     std::int32_t unused) override;
  std::int32_t CARDBLE_THISCALL Receive(unsigned char* buffer, std::int32_t* length) override;
  bool CARDBLE_THISCALL Open() override;
  // The base form fails: a connection without a reader class never subscribes.
  bool CARDBLE_THISCALL Subscribe(GattDeviceContext* context) override;

  GattDeviceContext* deviceContext;
  Handle serviceHandle = 0;
  std::atomic<const Guid*> readCharacteristic{nullptr};
  std::atomic<Handle> workerThread{0};  // 0 while no worker thread runs
  Handle readyEvent = kInvalidHandle;
  std::atomic<std::int32_t> subscribed{0};

 protected:
  // Open's body, with the service the reader class opens.
  bool OpenWithService(const Guid& service);

  // The subscription loop of the readers: sets subscribed to 0, makes up to kSubscribeAttempts
  // attempts kSubscribePauseMs apart until one answers 0 (then subscribed is 1 and the result
  // true). An attempt that throws is a failed one. A destruction that begins meanwhile ends the
  // pause at once and the loop with false.
  template <typename Attempt>
  bool SubscribeWithRetries(Attempt&& attempt) {
    subscribed = 0;
    for (int i = 0; i < kSubscribeAttempts; ++i) {
      if (Closing()) return false;
      const HResult answer = AnswerOrFailure(kOutOfMemory, attempt);
      if (answer == 0) {
        subscribed = 1;
        return true;
      }
      LogSubscribeAttemptFailed(i + 1, answer);
      if (!PauseUnlessClosing(kSubscribePauseMs)) return false;
    }
    LogSubscribeGaveUp();
    return false;
  }
  // The diagnostics log's lines for the loop above, kept out of the header.
  void LogSubscribeAttemptFailed(int attempt, HResult answer) const;
  void LogSubscribeGaveUp() const;

  // Registers handler on the characteristic of the given UUID through serviceHandle, with this
  // connection as context; a non-zero answer when the characteristic is missing or registration
  // fails.
  HResult RegisterHandler(const Guid& characteristic, NotifyHandler handler);

  // Waits up to milliseconds on the platform's clock; false when destruction has begun (at once).
  bool PauseUnlessClosing(std::uint32_t milliseconds);
  bool Closing() const;

  // Hands bytes to dataCallback when one is set; a delivery without one is dropped. Nothing reaches
  // the host once destruction has begun, and an exception of the host's stays with the host.
  void Deliver(const unsigned char* data, std::int32_t length);
  // The same for a status event (the reader announced something), which carries no card data.
  void DeliverStatusEvent(const unsigned char* data, std::int32_t length);
  // Tells the listener, when one is set, of a failure with its code; value is always 0.
  void Report(std::int32_t code, const char* text);

 private:
  struct Worker;
  void HandOver(const unsigned char* data, std::int32_t length, bool cardData);
  bool StartWorker();
  void FinishWorker(Worker& worker);
  // Marks the connection closing (no handler is called again) and wakes the worker thread.
  void BeginClosing();
  // BeginClosing, then ends the worker thread (joined, or detached when it is the calling thread)
  // and every notification registration. Idempotent.
  void StopActivity();
  void Destroy(unsigned int flags);
  void DestroyAfterRunningHandler(unsigned int flags);
  static std::int32_t WatchPresence(TorvexOverGatt* connection, std::shared_ptr<Worker> worker);
  bool DeviceStillPresent();
  // Waits, a poll interval at a time, for the host to set disconnectCallback (it may do so only
  // after the device went); null when destruction began first.
  DisconnectCallback AwaitDisconnectCallback();
  std::shared_ptr<Worker> worker_;
};

}  // namespace cardble
