// An open connection that receives nothing should cost nothing: its worker thread waits out its
// 5000 ms poll pauses on an event, and a pack-mode connection's swipe-end watcher, once its
// message has ended, waits on its event with no time-out. The figure is the whole process's CPU
// time, platform threads included.
#include <chrono>
#include <thread>

#include "gatt/CharacteristicUuids.h"
#include "probe/Probes.h"
#include "support/BenchWorld.h"
#include "support/CpuClock.h"
#include "support/ReaderWorlds.h"

namespace cardble::bench {
namespace {

constexpr const char* kReader = "Idle reader";

IdleFinding MeasureIdle(const char* state, bool packMode, double seconds) {
  BenchWorld bench;
  const int device = bench.Add(test::TorvexDevice(kReader, test::TorvexShape::kCWriteBack));
  bench.Enumerate();
  SetGlobalFlag(packMode ? 1 : 0);
  bench.Open(kReader);
  if (packMode) {
    Bytes header(20, 0x41);
    header[0] = 0x00;
    header[3] = 16;
    bench.NotifyAndWait(device, Char0201Uuid, {header, {0xFF, 0x01}});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::int64_t realStart = RealNs();
  const std::int64_t cpuStart = ProcessCpuNs();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpuMs = static_cast<double>(ProcessCpuNs() - cpuStart) / 1e6;
  return IdleFinding{state, static_cast<double>(RealNs() - realStart) / 1e9, cpuMs};
}

}  // namespace

std::vector<IdleFinding> MeasureIdles(double seconds) {
  return {MeasureIdle("open connection, block mode", false, seconds),
          MeasureIdle("pack-mode connection between messages", true, seconds)};
}

}  // namespace cardble::bench
