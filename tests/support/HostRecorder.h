// A host as the tests play it: it records every data-callback delivery, listener event and
// disconnect notice of the connections it is attached to, from whatever thread they come, each
// kind in a list of its own and all of them in the one ordered list of what the host heard
// (HeardInOrder(), held against the expected steps by HostHeardIs), and lets a test wait until
// enough of them have arrived. Optional actions run inside the callbacks, e.g. to destroy the
// connection from there.
#pragma once

#include <cardble/cardble.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace cardble::test {

class HostRecorder final : public ConnectionListener {
 public:
  struct Delivery {
    iConnection* connection = nullptr;
    std::vector<std::uint8_t> bytes;
    void* context = nullptr;
  };
  struct Event {
    std::int32_t code = 0;
    std::string text;
    std::int32_t value = 0;
  };
  struct Disconnect {
    std::string name;
    std::int32_t event = 0;
    void* context = nullptr;
  };

  // One call the host heard, in the order the calls reached it.
  struct Heard {
    enum class Kind { kDelivery, kEvent, kDisconnect } kind{};
    std::vector<std::uint8_t> bytes;  // a delivery's
    std::int32_t code = 0;            // an event's
    std::string text;                 // an event's text, a disconnect's name
  };

  static constexpr std::chrono::milliseconds kDefaultWait{5000};

  HostRecorder() = default;
  ~HostRecorder() = default;
  HostRecorder(const HostRecorder&) = delete;
  HostRecorder& operator=(const HostRecorder&) = delete;

  // Sets the data callback (context: this recorder), the disconnect callback and the listener.
  void Attach(iConnection* connection);

  // Run inside the data or disconnect callback, after the call has been recorded.
  void SetDataAction(std::function<void(iConnection*)> action);
  void SetDisconnectAction(std::function<void()> action);

  std::vector<Delivery> Deliveries() const;
  std::vector<Event> Events() const;
  std::vector<Disconnect> Disconnects() const;
  std::vector<Heard> HeardInOrder() const;

  // Whether at least count calls of the kind arrived within timeout (real time).
  bool WaitForDeliveries(std::size_t count, std::chrono::milliseconds timeout = kDefaultWait);
  bool WaitForEvents(std::size_t count, std::chrono::milliseconds timeout = kDefaultWait);
  bool WaitForDisconnects(std::size_t count, std::chrono::milliseconds timeout = kDefaultWait);

  static void CARDBLE_CDECL OnData(iConnection* connection, const unsigned char* data,
                                   std::int32_t length, void* context);
  static void CARDBLE_CDECL OnDisconnect(const char* name, std::int32_t event, void* context);
  void CARDBLE_THISCALL OnConnectionEvent(std::int32_t code, const char* text,
                                          std::int32_t value) override;

 private:
  bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Delivery> deliveries_;
  std::vector<Event> events_;
  std::vector<Disconnect> disconnects_;
  std::vector<Heard> heard_;
  std::function<void(iConnection*)> dataAction_;
  std::function<void()> disconnectAction_;
};

}  // namespace cardble::test
