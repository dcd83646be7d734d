#include "gatt/TorvexOverGatt.h"

#include <algorithm>
#include <atomic>

#include "base/DiagnosticLog.h"
#include "gatt/CharacteristicUuids.h"
#include "gatt/DevicePresence.h"
#include "gatt/DeviceServices.h"
#include "gatt/HostCallouts.h"
#include "seam/Platform.h"
#include "seam/ServiceUuids.h"

namespace cardble {

namespace {

// How the log names a connection: its device path (the name field is the host's "dummy").
const char* LogName(const GattDeviceContext* context) {
  return context != nullptr ? context->path : "a connection without a device";
}

}  // namespace

// What the worker thread shares with the connection. The thread holds its own reference, so
// that after a destruction on the thread itself (from disconnectCallback) it can still read
// whether it has been abandoned without touching the connection.
struct TorvexOverGatt::Worker {
  explicit Worker(Handle stop) : stopEvent(stop) {}
  ~Worker() {
    if (stopEvent != kInvalidHandle) SeamPlatform().CloseHandle(stopEvent);
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  const Handle stopEvent;  // manual-reset: once set, every later wait ends at once
  std::atomic<Handle> thread{kInvalidHandle};
  std::atomic<bool> started{false};  // by the first Open; a later one starts nothing
  std::atomic<bool> closing{false};
  std::atomic<bool> ended{false};
  std::atomic<bool> abandoned{false};  // destroyed on the worker thread itself
};

// The connection owns the context from here on, also when its construction fails: then the
// context is discarded by the handler below (a base, a member or this body failed: the store's
// allocation comes before any of this body), or by the destructor when a reader class's
// constructor fails.
TorvexOverGatt::TorvexOverGatt(GattDeviceContext* context) try : deviceContext(context) {
  Platform& platform = SeamPlatform();
  const Handle stopEvent = platform.CreateEvent(true, false);
  try {
    worker_ = std::make_shared<Worker>(stopEvent);
  } catch (...) {
    if (stopEvent != kInvalidHandle) platform.CloseHandle(stopEvent);
    throw;
  }
  readyEvent = platform.CreateEvent(false, false);
} catch (...) {
  DiscardContext(context);
}

// The clean-up every connection ends with, after the reader class's own members are gone.
TorvexOverGatt::~TorvexOverGatt() {
  StopActivity();
  if (deviceContext != nullptr) {
    CloseDevice(deviceContext);
    ReleaseContext(deviceContext);
    deviceContext = nullptr;
  }
  if (readyEvent != kInvalidHandle) SeamPlatform().CloseHandle(readyEvent);
}

void* TorvexOverGatt::DestroyConnection(unsigned int flags) {
  RunContained([this, flags] {
    if (deviceContext != nullptr && deviceContext->DispatchingOnThisThread())
      DestroyAfterRunningHandler(flags);
    else
      Destroy(flags);
  });
  return this;
}

// A platform that refused to end a registration may still be running one of the connection's
// handlers, or start one: every handler reaches into the whole connection, reader members
// included. The connection is then kept as it is, silent (no handler is called again and nothing
// reaches the host), rather than destroyed under the handler: a leak instead of a use after free.
void TorvexOverGatt::Destroy(unsigned int flags) {
  void* whole = dynamic_cast<void*>(this);
  StopActivity();
  if (deviceContext != nullptr && !deviceContext->MayBeReleased()) return;
  this->~TorvexOverGatt();
  if (flags & 1) ::operator delete(whole);
}

void TorvexOverGatt::DestroyAfterRunningHandler(unsigned int flags) {
  BeginClosing();
  Platform& platform = SeamPlatform();
  const Handle cleanup =
      platform.StartThread([this, flags] { RunContained([this, flags] { Destroy(flags); }); });
  if (cleanup != kInvalidHandle) platform.DetachThread(cleanup);
}

void TorvexOverGatt::BeginClosing() {
  worker_->closing = true;
  if (deviceContext != nullptr) deviceContext->closing = true;
  SeamPlatform().SetEvent(worker_->stopEvent);
}

void TorvexOverGatt::StopActivity() {
  BeginClosing();
  Platform& platform = SeamPlatform();
  const Handle thread = worker_->thread.exchange(kInvalidHandle);
  if (thread != kInvalidHandle) {
    if (platform.IsCurrentThread(thread)) {
      worker_->abandoned = true;
      platform.DetachThread(thread);
    } else {
      platform.JoinThread(thread);
    }
  }
  if (deviceContext != nullptr) deviceContext->EndRegistrations();
}

bool TorvexOverGatt::Closing() const { return worker_->closing; }

bool TorvexOverGatt::PauseUnlessClosing(std::uint32_t milliseconds) {
  if (Closing()) return false;
  Platform& platform = SeamPlatform();
  if (platform.WaitForSingleObjectEx(worker_->stopEvent, milliseconds, true) == kWaitFailed)
    platform.Sleep(milliseconds);  // no stop event: still pause, and look at the flag after
  return !Closing();
}

std::int32_t TorvexOverGatt::Send(const unsigned char* data, std::int32_t length, std::int32_t) {
  if (deviceContext == nullptr || data == nullptr || length <= 1) return -1;
  // The host's leading byte is never sent.
  return AnswerOrFailure(-1, [&] {
    return deviceContext->WriteCharacteristic(serviceHandle, &Char0200Uuid, data + 1,
                                              static_cast<std::uint32_t>(length - 1));
  });
}

std::int32_t TorvexOverGatt::Receive(unsigned char* buffer, std::int32_t* length) {
  if (deviceContext == nullptr || buffer == nullptr || length == nullptr) return -1;
  const auto capacity = static_cast<std::uint32_t>(std::max<std::int32_t>(*length, 0));
  return AnswerOrFailure(-1, [&] {
    *length =
        deviceContext->ReadCharacteristic(serviceHandle, readCharacteristic, buffer, capacity);
    return 0;
  });
}

bool TorvexOverGatt::Open() { return OpenWithService(TorvexServiceUuid); }

bool TorvexOverGatt::Subscribe(GattDeviceContext*) { return false; }

// A worker thread that cannot be started could never signal: the open fails at once instead of
// after the whole wait. Only the first Open opens: a second thread and subscription would hand
// every notification over twice, so a later call answers whether the connection is subscribed.
bool TorvexOverGatt::OpenWithService(const Guid& service) {
  try {
    if (deviceContext == nullptr) return false;
    if (worker_->started.exchange(true)) return subscribed != 0;
    serviceHandle = OpenService(deviceContext, service);
    if (!StartWorker()) return false;
    if (SeamPlatform().WaitForSingleObjectEx(readyEvent, kOpenWaitMs, true) != kWaitObject0)
      return false;
    return subscribed != 0;
  } catch (...) {
    return false;
  }
}

bool TorvexOverGatt::StartWorker() {
  std::shared_ptr<Worker> shared = worker_;
  const Handle thread = SeamPlatform().StartThread(
      [this, shared]() mutable { WatchPresence(this, std::move(shared)); });
  if (thread == kInvalidHandle) return false;
  worker_->thread = thread;
  workerThread = thread;
  // The thread may have ended before its handle was stored; the field must not outlive it.
  if (worker_->ended) workerThread = 0;
  return true;
}

void TorvexOverGatt::FinishWorker(Worker& worker) {
  worker.ended = true;
  workerThread = 0;
}

std::int32_t TorvexOverGatt::WatchPresence(TorvexOverGatt* connection,
                                           std::shared_ptr<Worker> worker) {
  const bool ok = AnswerOrFailure(
      false, [connection] { return connection->Subscribe(connection->deviceContext); });
  SeamPlatform().SetEvent(connection->readyEvent);
  if (!ok) {
    connection->FinishWorker(*worker);
    return -1;
  }
  while (connection->DeviceStillPresent())
    if (!connection->PauseUnlessClosing(kPresencePollMs)) break;
  if (DisconnectCallback callback = connection->AwaitDisconnectCallback()) {
    CARDBLE_LOG(LogLevel::kInfo, "%s: disconnected (the presence poll found it gone)",
                LogName(connection->deviceContext));
    TellHostDisconnected(*connection, callback);
    // Destroyed inside the callback: the connection is gone.
    if (worker->abandoned) return 0;
  }
  connection->FinishWorker(*worker);
  return 0;
}

void TorvexOverGatt::LogSubscribeAttemptFailed(int attempt, HResult answer) const {
  CARDBLE_LOG(LogLevel::kInfo, "%s: subscribe attempt %d of %d answered 0x%08X",
              LogName(deviceContext), attempt, kSubscribeAttempts, static_cast<unsigned>(answer));
}

void TorvexOverGatt::LogSubscribeGaveUp() const {
  CARDBLE_LOG(LogLevel::kError, "%s: subscribe failed after %d attempts", LogName(deviceContext),
              kSubscribeAttempts);
}

// Only a device list that could not be had is asked for again; a device missing from the list,
// or marked disconnected, is gone at once.
bool TorvexOverGatt::DeviceStillPresent() {
  for (int attempt = 1;; ++attempt) {
    const Presence presence = QueryPresence(deviceContext->instanceId);
    if (presence != Presence::kUnknown) return presence == Presence::kPresent;
    if (attempt == kPresenceQueryAttempts || !PauseUnlessClosing(kPresenceRetryPauseMs))
      return false;
  }
}

// The host writes the field while this thread may be looking at it: it is read as an atomic, so
// that a host which stores it with release order (after disconnectContext) is seen consistently.
DisconnectCallback TorvexOverGatt::AwaitDisconnectCallback() {
  for (;;) {
    if (Closing()) return nullptr;
    if (DisconnectCallback callback =
            std::atomic_ref<DisconnectCallback>(disconnectCallback).load(std::memory_order_acquire))
      return callback;
    if (!PauseUnlessClosing(kPresencePollMs)) return nullptr;
  }
}

HResult TorvexOverGatt::RegisterHandler(const Guid& characteristic, NotifyHandler handler) {
  if (deviceContext == nullptr) return kInvalidParameter;
  return deviceContext->RegisterNotification(
      serviceHandle, deviceContext->FindCharacteristic(&characteristic), std::move(handler), this);
}

// Once destruction has begun the host hears nothing more, also from a handler that was already
// running.
void TorvexOverGatt::Deliver(const unsigned char* data, std::int32_t length) {
  HandOver(data, length, true);
}

void TorvexOverGatt::DeliverStatusEvent(const unsigned char* data, std::int32_t length) {
  HandOver(data, length, false);
}

void TorvexOverGatt::HandOver(const unsigned char* data, std::int32_t length, bool cardData) {
  if (Closing()) return;
  CARDBLE_LOG(LogLevel::kDebug, "%s: %s of %d bytes to the host", LogName(deviceContext),
              cardData ? "message" : "status event", length);
  DeliverToHost(*this, data, length, cardData);
}

void TorvexOverGatt::Report(std::int32_t code, const char* text) {
  if (Closing()) return;
  CARDBLE_LOG(LogLevel::kInfo, "%s: listener event %d \"%s\"%s", LogName(deviceContext), code, text,
              listener == nullptr ? " (no listener set)" : "");
  ReportToHost(*this, code, text);
}

}  // namespace cardble
