#include "platform/bluez/BluezBus.h"

#include <cstdlib>
#include <future>
#include <mutex>
#include <set>

namespace cardble::bluez {
namespace {

constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kAddedRule =
    "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager',"
    "member='InterfacesAdded'";
constexpr const char* kRemovedRule =
    "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager',"
    "member='InterfacesRemoved'";
constexpr const char* kChangedRule =
    "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',"
    "member='PropertiesChanged',path_namespace='/org/bluez'";
// bluetoothd restarting (or a test's stand-in being replaced) leaves no InterfacesRemoved behind.
constexpr const char* kOwnerRule =
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',arg0='org.bluez'";

// A handler must not let an exception into sdbus-c++'s loop: a malformed signal is ignored.
template <typename Body>
sdbus::message_handler Guarded(Body body) {
  return [body = std::move(body)](sdbus::Message& message) {
    try {
      body(message);
    } catch (...) {
    }
  };
}

// sdbus-c++ builds every Variant on a process-wide helper connection, a static that is destroyed
// at exit (or when the library is unloaded). A bus thread still running then would release its
// Variants into freed memory, so the bus threads are stopped first: a function given to atexit
// after that static was made runs before it is destroyed.
std::mutex liveLock;
std::set<sdbus::IConnection*> live;

void StopBusThreads() {
  std::lock_guard<std::mutex> held(liveLock);
  for (sdbus::IConnection* connection : live) connection->leaveEventLoop();
  live.clear();
}

void StopBusThreadsAtExit(sdbus::IConnection& connection) {
  static std::once_flag registered;
  std::call_once(registered, [] {
    const sdbus::Variant madeTheHelperConnection;
    std::atexit(&StopBusThreads);
  });
  std::lock_guard<std::mutex> held(liveLock);
  live.insert(&connection);
}

}  // namespace

BluezBus::BluezBus(BluezObjects& objects)
    : objects_(objects), connection_(sdbus::createSystemBusConnection()) {
  objectsAdded_ = connection_->addMatch(kAddedRule, Guarded([this](sdbus::Message& message) {
                                          sdbus::ObjectPath path;
                                          BusInterfaces interfaces;
                                          message >> path >> interfaces;
                                          objects_.Add(path, interfaces);
                                        }));
  objectsRemoved_ = connection_->addMatch(kRemovedRule, Guarded([this](sdbus::Message& message) {
                                            sdbus::ObjectPath path;
                                            std::vector<std::string> interfaces;
                                            message >> path >> interfaces;
                                            objects_.Remove(path, interfaces);
                                          }));
  propertiesChanged_ =
      connection_->addMatch(kChangedRule, Guarded([this](sdbus::Message& message) {
                              std::string interface;
                              BusProperties changed;
                              std::vector<std::string> invalidated;
                              message >> interface >> changed >> invalidated;
                              objects_.Change(message.getPath(), interface, changed, invalidated);
                            }));
  ownerChanged_ = connection_->addMatch(kOwnerRule, Guarded([this](sdbus::Message& message) {
                                          std::string name, before, after;
                                          message >> name >> before >> after;
                                          if (after.empty())
                                            objects_.Clear();
                                          else
                                            Refresh();
                                        }));
  // Taken before the bus thread runs: the signals that arrive meanwhile wait in the connection's
  // queue and are applied after it, in order, so the newest state wins.
  try {
    Refresh();
  } catch (const sdbus::Error&) {
    // org.bluez is not running yet; its NameOwnerChanged will bring the first snapshot.
  }
  StopBusThreadsAtExit(*connection_);
  connection_->enterEventLoopAsync();
}

BluezBus::~BluezBus() {
  objectsAdded_.reset();
  objectsRemoved_.reset();
  propertiesChanged_.reset();
  ownerChanged_.reset();
  std::lock_guard<std::mutex> held(liveLock);
  if (live.erase(connection_.get()) == 1) connection_->leaveEventLoop();
}

std::unique_ptr<sdbus::IProxy> BluezBus::Proxy(const std::string& path) {
  return sdbus::createProxy(*connection_, kBluezService, path);
}

sdbus::MethodReply BluezBus::Call(const std::string& path, const char* interface,
                                  const char* method,
                                  const std::function<void(sdbus::MethodCall&)>& fill) {
  const std::unique_ptr<sdbus::IProxy> proxy = Proxy(path);
  sdbus::MethodCall call = proxy->createMethodCall(interface, method);
  if (fill) fill(call);
  return proxy->callMethod(call, std::chrono::microseconds(kCallTimeout).count());
}

void BluezBus::CallInOrder(const std::string& path, const char* interface, const char* method,
                           const std::function<void(sdbus::MethodCall&)>& fill,
                           std::function<void(sdbus::MethodReply&)> answered) {
  const std::unique_ptr<sdbus::IProxy> proxy = Proxy(path);
  sdbus::MethodCall call = proxy->createMethodCall(interface, method);
  if (fill) fill(call);
  // Shared with the reply handler, which may still run after a wait here gave up.
  struct Pending {
    std::function<void(sdbus::MethodReply&)> answered;
    std::promise<void> done;
  };
  auto pending = std::make_shared<Pending>(Pending{std::move(answered), {}});
  std::future<void> done = pending->done.get_future();
  proxy->callMethod(
      call,
      [pending](sdbus::MethodReply& reply, const sdbus::Error* error) {
        try {
          if (error != nullptr) throw *error;
          pending->answered(reply);
          pending->done.set_value();
        } catch (...) {
          pending->done.set_exception(std::current_exception());
        }
      },
      std::chrono::microseconds(kCallTimeout).count());
  // The bus itself times the call out; the margin covers a bus thread that has stopped.
  if (done.wait_for(kCallTimeout + std::chrono::seconds(5)) != std::future_status::ready)
    throw sdbus::Error("org.freedesktop.DBus.Error.NoReply", "no reply from the bus thread");
  done.get();
}

void BluezBus::Refresh() {
  BusObjects snapshot;
  sdbus::MethodReply reply = Call("/", kObjectManager, "GetManagedObjects");
  reply >> snapshot;
  objects_.Replace(snapshot);
}

}  // namespace cardble::bluez
