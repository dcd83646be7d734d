#include "platform/bluez/BluezNotifications.h"

#include <algorithm>
#include <cstring>

#include "platform/bluez/BluezObjects.h"

namespace cardble::bluez {
namespace {

std::string MatchRule(const std::string& characteristic) {
  return "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',"
         "member='PropertiesChanged',path='" +
         characteristic + "',arg0='" + kCharacteristicInterface + "'";
}

// An expected read answer may be card data: it is wiped as it goes.
void Forget(std::optional<std::vector<std::uint8_t>>& echo) {
  if (echo) std::fill(echo->begin(), echo->end(), 0);
  echo.reset();
}

void Wipe(std::vector<std::vector<std::uint8_t>>& values) {
  for (std::vector<std::uint8_t>& value : values) std::fill(value.begin(), value.end(), 0);
  values.clear();
}

}  // namespace

// The thread may run before watchers_ is constructed, since that member is declared after
// delivery_; DeliverAll must therefore not touch it.
BluezNotifications::BluezNotifications() : delivery_([this] { DeliverAll(); }) {}

BluezNotifications::~BluezNotifications() {
  {
    std::lock_guard<std::mutex> held(lock_);
    // Set under the lock, so the delivery loop cannot miss it between testing its condition and
    // going to sleep.
    stopping_ = true;
  }
  changed_.notify_all();
  delivery_.join();
}

void BluezNotifications::Watch(sdbus::IConnection& connection, const std::string& characteristic) {
  {
    std::lock_guard<std::mutex> held(lock_);
    const auto found = watchers_.find(characteristic);
    if (found != watchers_.end()) {
      ++found->second.users;
      return;
    }
  }
  // Installed outside the lock: the bus thread takes it to queue values.
  sdbus::Slot match = connection.addMatch(MatchRule(characteristic), [this, characteristic](
                                                                         sdbus::Message& message) {
    try {
      std::string interface;
      BusProperties changed;
      message >> interface >> changed;
      const auto value = changed.find("Value");
      if (value == changed.end() || !value->second.containsValueOfType<std::vector<std::uint8_t>>())
        return;
      std::vector<std::uint8_t> bytes = value->second.get<std::vector<std::uint8_t>>();
      Take(characteristic, bytes);
      std::fill(bytes.begin(), bytes.end(), 0);
    } catch (...) {
      // A malformed signal carries no value to deliver.
    }
  });
  sdbus::Slot spare;
  {
    std::lock_guard<std::mutex> held(lock_);
    Watcher& watcher = watchers_[characteristic];
    if (watcher.match)
      spare = std::move(match);
    else
      watcher.match = std::move(match);
    ++watcher.users;
  }
}

void BluezNotifications::Unwatch(const std::string& characteristic) {
  sdbus::Slot ended;
  {
    std::lock_guard<std::mutex> held(lock_);
    const auto found = watchers_.find(characteristic);
    if (found == watchers_.end() || --found->second.users > 0) return;
    ended = std::move(found->second.match);
    Forget(found->second.echo);
    Wipe(found->second.held);
    watchers_.erase(found);
  }
  // Removed outside the lock, for the same reason it was installed outside it.
}

Handle BluezNotifications::Register(sdbus::IConnection& connection,
                                    const std::string& characteristic, std::uint16_t changedHandle,
                                    GattEventCallback callback, void* context) {
  // Comes first, so that a failure to install the match leaves no registration behind.
  Watch(connection, characteristic);
  auto registration = std::make_shared<Registration>(
      Registration{characteristic, changedHandle, callback, context});
  std::lock_guard<std::mutex> held(lock_);
  const Handle handle = nextHandle_++;
  registrations_.emplace(handle, std::move(registration));
  return handle;
}

bool BluezNotifications::Unregister(Handle handle) {
  std::string characteristic;
  {
    std::unique_lock<std::mutex> held(lock_);
    const auto found = registrations_.find(handle);
    if (found == registrations_.end()) return false;
    const std::shared_ptr<Registration> registration = found->second;
    registrations_.erase(found);
    // Deliveries already queued share ownership of the registration and outlast its erasure; this
    // flag makes the delivery loop skip them.
    registration->live = false;
    characteristic = registration->characteristic;
    // On the delivery thread the running callback may be the one being ended, and waiting for it
    // to finish would never return.
    if (std::this_thread::get_id() != delivery_.get_id())
      changed_.wait(held, [&] { return !registration->running; });
  }
  // Unwatch locks the same non-recursive mutex, so the scope above must have ended.
  Unwatch(characteristic);
  return true;
}

void BluezNotifications::BeginRead(const std::string& characteristic) {
  std::lock_guard<std::mutex> held(lock_);
  const auto found = watchers_.find(characteristic);
  if (found != watchers_.end()) ++found->second.readsUnderWay;
}

void BluezNotifications::EndRead(const std::string& characteristic,
                                 const std::vector<std::uint8_t>* answer) {
  {
    std::lock_guard<std::mutex> held(lock_);
    const auto found = watchers_.find(characteristic);
    if (found == watchers_.end()) return;  // no match, so its echo is never seen
    Watcher& watcher = found->second;
    watcher.readsUnderWay = std::max(0, watcher.readsUnderWay - 1);
    if (answer != nullptr) {
      const auto echo = std::find(watcher.held.begin(), watcher.held.end(), *answer);
      if (echo != watcher.held.end()) {
        std::fill(echo->begin(), echo->end(), 0);
        watcher.held.erase(echo);
      } else {
        Forget(watcher.echo);
        watcher.echo = *answer;
      }
    }
    if (watcher.readsUnderWay > 0) return;
    for (const std::vector<std::uint8_t>& value : watcher.held) QueueHeld(characteristic, value);
    Wipe(watcher.held);
  }
  changed_.notify_all();
}

void BluezNotifications::Take(const std::string& characteristic,
                              const std::vector<std::uint8_t>& value) {
  {
    std::lock_guard<std::mutex> held(lock_);
    const auto found = watchers_.find(characteristic);
    if (found == watchers_.end()) return;
    Watcher& watcher = found->second;
    if (watcher.echo) {
      const bool same = *watcher.echo == value;
      Forget(watcher.echo);
      if (same) return;
    }
    if (watcher.readsUnderWay > 0) {
      watcher.held.push_back(value);
      return;
    }
    QueueHeld(characteristic, value);
  }
  changed_.notify_all();
}

// With lock_ held.
void BluezNotifications::QueueHeld(const std::string& characteristic,
                                   const std::vector<std::uint8_t>& value) {
  for (const auto& [handle, registration] : registrations_)
    if (registration->characteristic == characteristic)
      queue_.push_back(Delivery{registration, value});
}

void BluezNotifications::DeliverAll() {
  std::unique_lock<std::mutex> held(lock_);
  for (;;) {
    changed_.wait(held, [&] { return stopping_ || !queue_.empty(); });
    // Tested before the queue is read, so values still waiting at shutdown are dropped.
    if (stopping_) return;
    Delivery delivery = std::move(queue_.front());
    queue_.pop_front();
    if (delivery.registration->live) {
      // Set before unlocking: an Unregister that gets the lock during the callback sees it and
      // waits.
      delivery.registration->running = true;
      held.unlock();
      Deliver(delivery);
      held.lock();
      delivery.registration->running = false;
      changed_.notify_all();
    }
    // The value may be card data: it does not outlive its delivery.
    std::fill(delivery.value.begin(), delivery.value.end(), 0);
  }
}

void BluezNotifications::Deliver(Delivery& delivery) {
  const std::vector<std::uint8_t>& value = delivery.value;
  // A characteristic value record (DataSize, then the bytes), aligned for DataSize.
  std::vector<std::uint64_t> words((kCharacteristicValueHeader + value.size() + 7) / 8 + 1, 0);
  // The buffer is rounded up to whole 8-byte words plus one spare: a record of 9 bytes takes (9 +
  // 7) / 8 + 1 = 3 words.
  auto* record = reinterpret_cast<BthLeGattCharacteristicValue*>(words.data());
  record->DataSize = static_cast<std::uint32_t>(value.size());
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!value.empty()) std::memcpy(record->Data, value.data(), value.size());
  BluetoothGattValueChangedEvent event{};
  event.ChangedAttributeHandle = delivery.registration->changedHandle;
  event.CharacteristicValueDataSize = value.size();
  event.CharacteristicValue = record;
  try {
    // The event and its record last only for this call, so a callback must copy what it wants to
    // keep.
    delivery.registration->callback(kCharacteristicValueChangedEvent, &event,
                                    delivery.registration->context);
  } catch (...) {
    // No exception crosses back into the delivery loop.
  }
  std::fill(words.begin(), words.end(), 0);
}

}  // namespace cardble::bluez
