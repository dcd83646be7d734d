// The one system-bus connection of the library: its own event-loop thread serves every proxy and
// match, and keeps BluezObjects current. The bus is the one DBUS_SYSTEM_BUS_ADDRESS names, if set.
//
// Threads: signal handlers run on the bus thread; calls may come from any thread (sdbus-c++
// serialises the connection). No lock of ours is held during a call, since a handler on the bus
// thread may wait for the same locks.
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/bluez/BluezObjects.h"

namespace cardble::bluez {

inline constexpr const char* kBluezService = "org.bluez";

class BluezBus {
 public:
  // Connects, installs the object-manager matches, takes the first snapshot and starts the bus
  // thread. Throws sdbus::Error when there is no bus.
  explicit BluezBus(BluezObjects& objects);
  ~BluezBus();
  BluezBus(const BluezBus&) = delete;
  BluezBus& operator=(const BluezBus&) = delete;

  sdbus::IConnection& Connection() { return *connection_; }
  // A proxy of an org.bluez object on the shared connection (no thread of its own).
  std::unique_ptr<sdbus::IProxy> Proxy(const std::string& path);
  // Calls method of interface on the object at path with the arguments fill writes, waiting at
  // most kCallTimeout; throws sdbus::Error with BlueZ's error.
  sdbus::MethodReply Call(const std::string& path, const char* interface, const char* method,
                          const std::function<void(sdbus::MethodCall&)>& fill = {});
  // As Call, but answered takes the reply on the bus thread, so that what it does is done before
  // any signal sent after that reply is handled. Not for use on the bus thread itself.
  void CallInOrder(const std::string& path, const char* interface, const char* method,
                   const std::function<void(sdbus::MethodCall&)>& fill,
                   std::function<void(sdbus::MethodReply&)> answered);
  // Takes a new snapshot of every object (GetManagedObjects); throws sdbus::Error.
  void Refresh();

 private:
  BluezObjects& objects_;
  std::unique_ptr<sdbus::IConnection> connection_;
  sdbus::Slot objectsAdded_;
  sdbus::Slot objectsRemoved_;
  sdbus::Slot propertiesChanged_;
  sdbus::Slot ownerChanged_;
};

// How long one D-Bus call may take before it counts as failed.
inline constexpr std::chrono::seconds kCallTimeout{30};

}  // namespace cardble::bluez
