// A reader class for tests of the GATT core that must not wait for the real readers: its
// Subscribe registers one handler on Char0202Uuid through the readers' retry loop, and every value
// of it is delivered to the host as it came.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gatt/TorvexOverGatt.h"

namespace cardble::test {

class TestReader : public TorvexOverGatt {
 public:
  using TorvexOverGatt::TorvexOverGatt;
  bool CARDBLE_THISCALL Subscribe(GattDeviceContext* context) override;

  // Builds a reader over the device registered under name (opened and with its first reader
  // service's characteristics read, as the factory does); null when the device cannot be opened.
  // The reader is not opened yet.
  static TestReader* Build(const std::string& name);
  // Build and Open; a reader whose open fails is destroyed and null returned.
  static TestReader* OpenOn(const std::string& name);

  // Completed Subscribe calls.
  std::atomic<int> subscribeCalls{0};
  using TorvexOverGatt::Closing;
  using TorvexOverGatt::PauseUnlessClosing;
};

// Runs DestroyConnection(1) on a thread of its own while moving the simulated clock on in small
// steps until it has returned; answers the simulated milliseconds that took. Meant for a stopped
// clock (scale 0), where the answer is exactly the time the destruction waited for.
std::uint32_t DestroyWhileAdvancing(iConnection* connection);

// Moves the clock on in small steps until done() holds (or limitMs have passed); answers the
// simulated milliseconds advanced.
std::uint32_t AdvanceUntil(const std::function<bool()>& done, std::uint32_t limitMs = 600000);

// No device handle, registration or platform thread left in the simulated world.
bool WorldIsClean();

// Waits in real time, looking every millisecond, until done holds or bound has passed; whether it
// holds. For what other threads finish while the simulated clock runs by itself or not at all.
bool WaitInRealTime(const std::function<bool()>& done, std::chrono::milliseconds bound);

// A connection a test opened, destroyed (as DestroyWhileAdvancing does, so a stopped clock cannot
// hold it) when the test's scope ends, also when an assertion ends it early. Declare it after the
// HostRecorder the connection reports to, so that the recorder outlives it.
struct ConnectionCloser {
  void operator()(iConnection* connection) const { DestroyWhileAdvancing(connection); }
};
using OwnedConnection = std::unique_ptr<iConnection, ConnectionCloser>;

}  // namespace cardble::test
