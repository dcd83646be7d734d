// Value-changed registrations over BlueZ: a PropertiesChanged match per characteristic path, put
// in place before StartNotify so that no early notification is lost, whose Value changes reach
// every live registration of that characteristic. BlueZ signals every notification, also one that
// repeats the last value, so each one is delivered. It also signals every read's answer the same
// way, just before or just after the read's reply: that change is not delivered (BeginRead,
// EndRead).
//
// Threads: the bus thread only queues values; one delivery thread of this object runs the
// callbacks, one at a time and in order. Running them on the bus thread would let a callback that
// reads from the device wait for a call that itself waits for the bus thread. When Unregister
// returns, no callback of that registration runs or will run, except one running on the calling
// thread itself (a callback ending its own registration).
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "seam/DeviceApi.h"

namespace cardble::bluez {

class BluezNotifications {
 public:
  // Registration handles count up from here, clear of the other halves' handles.
  static constexpr Handle kFirstHandle = Handle{1} << 37;

  BluezNotifications();
  ~BluezNotifications();
  BluezNotifications(const BluezNotifications&) = delete;
  BluezNotifications& operator=(const BluezNotifications&) = delete;

  // Holds the characteristic's match (installing it on first use); Unwatch lets go of it.
  void Watch(sdbus::IConnection& connection, const std::string& characteristic);
  void Unwatch(const std::string& characteristic);

  // Watches the characteristic and delivers its changes to callback with changedHandle.
  Handle Register(sdbus::IConnection& connection, const std::string& characteristic,
                  std::uint16_t changedHandle, GattEventCallback callback, void* context);
  bool Unregister(Handle registration);

  // A read of the characteristic begins: the Value changes that come while it is under way are held
  // back, since bluetoothd 5.66 signals a read's answer as a Value change before it replies.
  void BeginRead(const std::string& characteristic);
  // The read ended, with its answer (null when it failed), on the bus thread before any later
  // signal is handled. The first held change with the answer's bytes is its echo and is dropped;
  // without one, the next change is its echo when it carries the same bytes (a bluetoothd that
  // signals after its reply). A notification that came in meanwhile replaces the echo
  // (bluetoothd sends only the newest Value of a batch), so a different value is delivered; one
  // with the same bytes is taken for the echo, the price of never handing the host a read's answer
  // as a notification. Once no read is under way, the held changes are delivered in order.
  void EndRead(const std::string& characteristic, const std::vector<std::uint8_t>* answer);

 private:
  struct Registration {
    std::string characteristic;
    std::uint16_t changedHandle;
    GattEventCallback callback;
    void* context;
    bool live = true;
    bool running = false;
  };
  struct Delivery {
    std::shared_ptr<Registration> registration;
    std::vector<std::uint8_t> value;
  };
  struct Watcher {
    sdbus::Slot match;
    int users = 0;
    std::optional<std::vector<std::uint8_t>> echo;
    int readsUnderWay = 0;
    std::vector<std::vector<std::uint8_t>> held;
  };

  void Take(const std::string& characteristic, const std::vector<std::uint8_t>& value);
  void QueueHeld(const std::string& characteristic, const std::vector<std::uint8_t>& value);
  void DeliverAll();
  static void Deliver(Delivery& delivery);

  std::mutex lock_;
  std::condition_variable changed_;
  std::map<Handle, std::shared_ptr<Registration>> registrations_;
  std::deque<Delivery> queue_;
  Handle nextHandle_ = kFirstHandle;
  bool stopping_ = false;
  std::thread delivery_;
  // Last, so its matches are gone before anything they queue into is destroyed.
  std::map<std::string, Watcher> watchers_;
};

}  // namespace cardble::bluez
