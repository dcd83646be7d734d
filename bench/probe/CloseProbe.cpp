// A destruction should cost CloseDevice's own pauses (200 ms after the service handles, 800 ms
// after the device handle) and little more, whatever the connection's threads were doing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "boundary/ConnectionFactory.h"
#include "boundary/DeviceRegistry.h"
#include "gatt/CharacteristicUuids.h"
#include "platform/sim/SimUuid.h"
#include "probe/Probes.h"
#include "support/BenchWorld.h"
#include "support/CpuClock.h"
#include "support/ReaderWorlds.h"

namespace cardble::bench {
namespace {

constexpr const char* kReader = "Closing reader";

using Prepare = std::function<iConnection*(BenchWorld& bench, int device)>;

void WaitRealMs(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

constexpr int kLongestPrepareMs = 10000;

// The probe's own wait for a state it prepares; never the library's. A state that does not come
// ends the probe rather than hanging it.
void WaitUntil(const char* what, const std::function<bool()>& done) {
  for (int waited = 0; !done(); ++waited) {
    if (waited > kLongestPrepareMs) {
      std::fprintf(stderr, "cardble_latency_probe: %s did not happen\n", what);
      std::exit(1);
    }
    WaitRealMs(1);
  }
}

iConnection* InPollPause(BenchWorld& bench, int) {
  iConnection* connection = bench.OpenForCaller(kReader);
  WaitRealMs(200);
  return connection;
}

// On a stopped clock the open waits out its 260000 ms at once while Subscribe, failing every
// attempt, goes on: the worker then sits in a retry pause of a connection its factory is about
// to destroy. The clock runs at real time again before the destruction.
iConnection* InSubscribePause(BenchWorld& bench, int device) {
  sim::SimWorld& world = bench.world;
  world.SetTimeScale(0);
  world.FailAlways(device, sim::Operation::kDescriptorWrite, std::nullopt, kInvalidParameter);
  UnownedContext context =
      OpenDeviceContext(*FindDevicePath(bench.ConnectionName(kReader).c_str()));
  int index = 0;
  const Guid* service = DecidingService(*context, &index);
  context->DiscoverCharacteristics(context->services[index]);
  iConnection* connection = BuildConnection(*service, context);
  std::thread opener([connection] { connection->Open(); });
  WaitUntil("a first subscription attempt",
            [&] { return world.CallCount(sim::Operation::kDescriptorWrite) >= 1; });
  world.Advance(TorvexOverGatt::kOpenWaitMs);
  opener.join();
  WaitUntil("a second subscription attempt",
            [&] { return world.CallCount(sim::Operation::kDescriptorWrite) >= 2; });
  WaitRealMs(50);
  world.SetTimeScale(1);
  return connection;
}

iConnection* InWatcherWait(BenchWorld& bench, int device) {
  SetGlobalFlag(1);
  iConnection* connection = bench.OpenForCaller(kReader);
  Bytes header(20, 0x41);
  header[0] = 0x00;
  bench.NotifyAndWait(device, Char0201Uuid, {header});
  // The connection's worker and its swipe-end watcher, timing the message.
  WaitUntil("a swipe-end watcher", [&] { return bench.world.LiveThreads() >= 2; });
  WaitRealMs(100);
  return connection;
}

CloseFinding MeasureClose(const char* state, const Prepare& prepare, int repetitions) {
  CloseFinding finding{state, {}, {}};
  for (int i = 0; i < repetitions; ++i) {
    BenchWorld bench;
    const int device = bench.Add(test::TorvexDevice(kReader, test::TorvexShape::kCWriteBack));
    bench.Enumerate();
    iConnection* connection = prepare(bench, device);
    const std::int64_t realStart = RealNs();
    const std::int64_t cpuStart = ProcessCpuNs();
    connection->DestroyConnection(1);
    finding.cpuMs.push_back(static_cast<double>(ProcessCpuNs() - cpuStart) / 1e6);
    finding.realMs.push_back(static_cast<double>(RealNs() - realStart) / 1e6);
  }
  return finding;
}

}  // namespace

std::vector<CloseFinding> MeasureCloses(int repetitions) {
  return {MeasureClose("worker in its presence-poll pause", &InPollPause, repetitions),
          MeasureClose("worker in Subscribe's retry pause", &InSubscribePause, repetitions),
          MeasureClose("SwipeEndWatcher waiting for the end pack", &InWatcherWait, repetitions)};
}

}  // namespace cardble::bench
