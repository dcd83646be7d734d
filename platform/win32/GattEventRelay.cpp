#include "platform/win32/GattEventRelay.h"

#include "seam/NoThrow.h"

namespace cardble::win32 {
namespace {

// The key whose callback the current thread is running, 0 for none.
std::uintptr_t& DeliveringKey() {
  thread_local std::uintptr_t deliveringKey = 0;
  return deliveringKey;
}

}  // namespace

GattEventRelay& GattEventRelay::Instance() {
  static GattEventRelay relay;
  return relay;
}

void* GattEventRelay::Add(GattEventCallback callback, void* context) {
  std::lock_guard<std::mutex> guard(lock_);
  std::uintptr_t key = nextKey_++;
  targets_.emplace(key, Target{callback, context});
  return reinterpret_cast<void*>(key);
}

void GattEventRelay::Remove(void* key) {
  std::uintptr_t number = reinterpret_cast<std::uintptr_t>(key);
  std::unique_lock<std::mutex> guard(lock_);
  auto target = targets_.find(number);
  if (target == targets_.end()) return;
  target->second.removing = true;
  int ownDelivery = DeliveringKey() == number ? 1 : 0;
  finished_.wait(guard, [&] { return target->second.running <= ownDelivery; });
  targets_.erase(target);
}

// Windows calls this: nothing may be thrown back at it.
void CARDBLE_WINAPI GattEventRelay::Deliver(std::int32_t eventType, void* eventOut, void* key) {
  RunContained(
      [&] { Instance().Relay(eventType, eventOut, reinterpret_cast<std::uintptr_t>(key)); });
}

void GattEventRelay::Relay(std::int32_t eventType, void* eventOut, std::uintptr_t key) {
  GattEventCallback callback;
  void* context;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto target = targets_.find(key);
    if (target == targets_.end() || target->second.removing) return;
    ++target->second.running;
    callback = target->second.callback;
    context = target->second.context;
  }
  std::uintptr_t outer = DeliveringKey();
  DeliveringKey() = key;
  // The count of running deliveries must come down whatever the callback does.
  RunContained([&] { callback(eventType, eventOut, context); });
  DeliveringKey() = outer;
  std::lock_guard<std::mutex> guard(lock_);
  auto target = targets_.find(key);
  // Gone when the callback removed its own key.
  if (target == targets_.end()) return;
  --target->second.running;
  finished_.notify_all();
}

}  // namespace cardble::win32
