/*
 * Opens a test reader on a simulated device and helps tests drive simulated time alongside real
 * threads. Build goes from name to path to device context and hands the context to a new
 * TestReader, which OpenOn then also opens. AdvanceUntil moves the simulated clock in steps, and
 * DestroyWhileAdvancing relies on it while another thread destroys the connection.
 */
#include "support/TestReader.h"

#include <chrono>
#include <thread>

#include "boundary/ConnectionFactory.h"
#include "boundary/DeviceRegistry.h"
#include "gatt/CharacteristicUuids.h"
#include "platform/sim/SimWorld.h"

namespace cardble::test {
namespace {
// Simulated time moves in whole steps of this size, so a limit of 120 can advance 150.
constexpr std::uint32_t kStepMs = 50;
}  // namespace

bool TestReader::Subscribe(GattDeviceContext*) {
  const bool ok = SubscribeWithRetries([this] {
    return RegisterHandler(Char0202Uuid, [this](const unsigned char* data, std::int32_t length,
                                                void*) { Deliver(data, length); });
  });
  // Counts calls of Subscribe, successful or not, rather than the attempts made inside it.
  ++subscribeCalls;
  return ok;
}

TestReader* TestReader::Build(const std::string& name) {
  const std::optional<std::string> path = FindDevicePath(name.c_str());
  if (!path) return nullptr;
  UnownedContext context = OpenDeviceContext(*path);
  int index = 0;
  if (!context || DecidingService(*context, &index) == nullptr) return nullptr;
  context->DiscoverCharacteristics(context->services[index]);
  // Ownership leaves context only here; each earlier return leaves it with the local holder.
  return new TestReader(context.release());
}

TestReader* TestReader::OpenOn(const std::string& name) {
  TestReader* reader = Build(name);
  if (reader == nullptr || reader->Open()) return reader;
  reader->DestroyConnection(1);
  return nullptr;
}

std::uint32_t AdvanceUntil(const std::function<bool()>& done, std::uint32_t limitMs) {
  sim::SimWorld& world = sim::SimWorld::Instance();
  std::uint32_t advanced = 0;
  while (!done() && advanced < limitMs) {
    world.Advance(kStepMs);
    advanced += kStepMs;
    // Real time for other threads to react; without it the simulated limit could run out before
    // they were scheduled.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return advanced;
}

std::uint32_t DestroyWhileAdvancing(iConnection* connection) {
  std::atomic<bool> destroyed{false};
  // Runs on its own thread so that this one can keep the clock moving meanwhile. The join below
  // also keeps destroyed alive until the thread has finished with it.
  std::thread destroyer([&] {
    connection->DestroyConnection(1);
    destroyed = true;
  });
  const std::uint32_t advanced = AdvanceUntil([&] { return destroyed.load(); });
  destroyer.join();
  return advanced;
}

bool WaitInRealTime(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    // Checked after done(), so even a bound of zero gives the condition one try.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool WorldIsClean() {
  const sim::SimWorld& world = sim::SimWorld::Instance();
  return world.OpenHandles() == 0 && world.LiveRegistrations() == 0 && world.LiveThreads() == 0;
}

}  // namespace cardble::test
