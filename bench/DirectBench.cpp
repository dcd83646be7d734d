// The library's own cost, driven directly: the benchmark's thread hands each value change to the
// callback the library registered for it itself, as the platform's notification thread would, so
// no simulator thread takes part and the figure is the dispatch, the reader's handler and the host
// delivery alone. Run with CARDBLE_RECORD (or CARDBLE_LOG) set, the same figures hold the session
// recorder's cost (its callback is then the one registered, before the library's) or the
// diagnostics log's. Each figure comes with the heap allocations per item (counted by the binary's
// own operator new, on the handing thread; the pack message's in the whole process) and a
// same-run baseline:
//  - Status, Fragment, Pack: one notification each (the fragment figure is the mean over three
//    fragments and the end marker that delivers their message); baseline a memcpy of its bytes.
//  - Block, Block8K, Block8KCoded: a block read, acknowledged and placed, and whole messages of
//    16 such blocks. The connection's reads and writes go to the simulated platform, whose own
//    cost for the same calls (the Platform* figures) is measured on the same thread: the library's
//    cost is the difference, beside a memcpy of the message's bytes.
//  - Pack44: the 44-byte pack message in process CPU time (and in the handing thread's). The 20 ms
//    pause the reader's protocol prescribes at its end pack is spent waiting, but a timed wait has
//    a kernel cost of its own; its baseline is the same wait made bare, taking turns with the
//    messages on the same thread, and the library's share is the difference.
#include <benchmark/benchmark.h>

#include "gatt/CharacteristicUuids.h"
#include "platform/sim/SimUuid.h"
#include "readers/packet/PackPath.h"
#include "record/SessionRecorder.h"
#include "seam/Platform.h"
#include "support/AllocationCount.h"
#include "support/BlockMessages.h"
#include "support/CpuClock.h"
#include "support/MemcpyBaseline.h"
#include "support/ReaderPair.h"
#include "support/ValueChange.h"

namespace cardble::bench {
namespace {

// Allocations per item over the code between Start and Stop calls, reported as a counter: those
// of the whole process, or of the calling thread alone (where the handlers run).
class Allocations {
 public:
  explicit Allocations(bool wholeProcess = false) : wholeProcess_(wholeProcess) {}
  void Start() { started_ = Count(); }
  void Stop() { counted_ += Count() - started_; }
  void Report(benchmark::State& state, std::int64_t items) const {
    state.counters["allocations"] =
        items > 0 ? static_cast<double>(counted_) / static_cast<double>(items) : 0.0;
  }

 private:
  std::uint64_t Count() const {
    return wholeProcess_ ? AllocationCount() : ThreadAllocationCount();
  }
  bool wholeProcess_;
  std::uint64_t started_ = 0;
  std::uint64_t counted_ = 0;
};

// The whole process's CPU per item (counter process_cpu_ns): beside the handing thread's, what
// the threads a figure does not run on spent meanwhile (the recorder's journal thread, which
// formats and writes what the recorder took down).
// Counter recording: whether the run recorded the session (CARDBLE_RECORD).
void ReportProcessCpu(benchmark::State& state, std::int64_t ns, std::int64_t items) {
  state.counters["process_cpu_ns"] =
      items > 0 ? static_cast<double>(ns) / static_cast<double>(items) : 0.0;
  state.counters["recording"] = record::ActiveRecorder() != nullptr ? 1 : 0;
}

Bytes Numbered(unsigned char number, std::size_t payload) {
  Bytes value(1 + payload, 0x30);
  value[0] = number;
  return value;
}

std::vector<ValueChange> Changes(const ReaderPair& pair, const Guid& characteristic,
                                 const std::vector<Bytes>& values) {
  std::vector<ValueChange> changes;
  for (const Bytes& value : values)
    changes.emplace_back(*pair.connection->deviceContext, pair.Device(Side::kLibrary),
                         characteristic, value);
  return changes;
}

// One notification per iteration, cycling through the values.
void Notifications(benchmark::State& state, test::TorvexShape shape, bool packMode,
                   const Guid& characteristic, const std::vector<Bytes>& values,
                   int deliveriesPerCycle) {
  ReaderPair pair(shape, packMode, characteristic);
  std::vector<ValueChange> changes = Changes(pair, characteristic, values);
  // Once through first: a pack-mode connection's first pack starts its swipe-end watcher thread,
  // once in the connection's life; the figures are the steady state.
  for (ValueChange& change : changes) change.Hand();
  const int before = pair.Deliveries();
  Allocations allocations;
  std::size_t next = 0;
  const std::int64_t processStart = ProcessCpuNs();
  allocations.Start();
  for (auto _ : state) {
    changes[next].Hand();
    if (++next == changes.size()) next = 0;
  }
  allocations.Stop();
  ReportProcessCpu(state, ProcessCpuNs() - processStart, state.iterations());
  const std::int64_t cycles = state.iterations() / static_cast<std::int64_t>(changes.size());
  if (pair.Deliveries() - before < cycles * deliveriesPerCycle)
    state.SkipWithError("the host did not hear what the values carry");
  allocations.Report(state, state.iterations());
}

void BM_Direct_Status(benchmark::State& state) {
  Notifications(state, test::TorvexShape::kC, false, Char0202Uuid, {{0x01, 0x00, 0x10, 0x00}}, 1);
}

void BM_Direct_Fragment(benchmark::State& state) {
  Notifications(state, test::TorvexShape::kC, false, Char0201Uuid,
                {Numbered(0x00, 19), Numbered(0x01, 19), Numbered(0x02, 7), {0xFF}}, 1);
}

// Data packs of one message; the message times out now and then and the next pack begins another.
void BM_Direct_Pack(benchmark::State& state) {
  Notifications(state, test::TorvexShape::kCWriteBack, true, Char0201Uuid, {Numbered(0x01, 19)}, 0);
}

// The physical limit of a notification's handling: copying its bytes.
void BM_Direct_Memcpy(benchmark::State& state) { MemcpyBaseline(state); }

// One block message per iteration: its statuses handed to the connection (library) or the reads
// and acknowledgements any client must make for them made straight on the platform (not library).
// The reads are queued outside the timing; allocations are counted per block.
void BlockMessages(benchmark::State& state, const Bytes& message, std::int32_t delivered,
                   bool library) {
  ReaderPair pair(test::TorvexShape::kCWriteBack, false, Char0202Uuid);
  const std::vector<Bytes> blocks = Blocks(message);
  std::vector<ValueChange> statuses = Changes(pair, Char0202Uuid, Statuses(blocks));
  const std::vector<Bytes> statusBytes = Statuses(blocks);
  const BthLeUuid data = sim::LongUuid(Char0201Uuid);
  const int device = pair.Device(library ? Side::kLibrary : Side::kBare);
  Allocations allocations;
  std::int64_t processNs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pair.bench.world.ClearRecords();
    for (const Bytes& block : blocks) pair.bench.world.QueueRead(device, data, block);
    allocations.Start();
    state.ResumeTiming();
    const std::int64_t processStart = ProcessCpuNs();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (library) {
        statuses[i].Hand();
      } else {
        // What any client must do for a block status: read the block, acknowledge it.
        const Bytes& status = statusBytes[i];
        pair.bare->Read(Char0201Uuid, static_cast<std::uint32_t>(status[2] | (status[3] << 8)));
        const unsigned char acknowledgement[] = {0x01, status[1], 0x00};
        pair.bare->Write(Char0203Uuid, acknowledgement, sizeof acknowledgement);
      }
    }
    processNs += ProcessCpuNs() - processStart;
    allocations.Stop();
  }
  ReportProcessCpu(state, processNs, state.iterations());
  if (library && (pair.Deliveries() != state.iterations() || pair.LastLength() != delivered))
    state.SkipWithError("the message did not reach the host whole");
  allocations.Report(state, state.iterations() * static_cast<std::int64_t>(blocks.size()));
  state.counters["blocks"] = static_cast<double>(blocks.size());
}

void BM_Direct_Block8K(benchmark::State& state) {
  BlockMessages(state, PlainBlockMessage(), kBlockMessageSize, true);
}
void BM_Direct_Block8KCoded(benchmark::State& state) {
  BlockMessages(state, CodedBlockMessage(), kDecodeArea, true);
}
// The simulated platform's own cost of the reads and acknowledgements of one such message.
void BM_Direct_Block8KPlatform(benchmark::State& state) {
  BlockMessages(state, PlainBlockMessage(), kBlockMessageSize, false);
}

// The pack message, whole: its header, data and end packs, each message followed by the wait it
// cannot do without, made bare on the same thread outside the timing: a wait of the end pack's
// 20 ms on an event that is never set, as the library makes it. Taking turns, the two meet the
// same load, and the library's share is the message's CPU less the wait's (counter waits_ns, on
// the same clock). Counter other_threads_ns: the CPU of every thread but the handing one (the
// swipe-end watcher, the connection's worker, the simulator's), per message, waits included.
void PackMessages(benchmark::State& state, std::int64_t (*cpuNs)()) {
  ReaderPair pair(test::TorvexShape::kCWriteBack, true, Char0201Uuid);
  std::vector<ValueChange> packs = Changes(pair, Char0201Uuid, PackMessage44());
  for (ValueChange& pack : packs) pack.Hand();  // starts the watcher, once
  Platform& platform = SeamPlatform();
  const Handle never = platform.CreateEvent(true, false);
  const int before = pair.Deliveries();
  Allocations allocations(true);  // the swipe-end watcher's too
  std::int64_t waitsNs = 0;
  bool waitsLasted = true;
  const std::int64_t othersStart = ProcessCpuNs() - ThreadCpuNs();
  for (auto _ : state) {
    allocations.Start();
    for (ValueChange& pack : packs) pack.Hand();
    allocations.Stop();
    state.PauseTiming();
    const std::int64_t waitStart = cpuNs();
    waitsLasted &=
        platform.WaitForSingleObjectEx(never, PackPath::kWatcherStopWaitMs, true) == kWaitTimeout;
    waitsNs += cpuNs() - waitStart;
    state.ResumeTiming();
  }
  const std::int64_t othersNs = ProcessCpuNs() - ThreadCpuNs() - othersStart;
  platform.CloseHandle(never);
  if (pair.Deliveries() - before != state.iterations() || pair.LastLength() != kPackMessageSize)
    state.SkipWithError("the message did not reach the host whole");
  if (!waitsLasted) state.SkipWithError("a bare wait did not last its time");
  allocations.Report(state, state.iterations());
  state.counters["waits_ns"] =
      static_cast<double>(waitsNs) / static_cast<double>(state.iterations());
  state.counters["other_threads_ns"] =
      static_cast<double>(othersNs) / static_cast<double>(state.iterations());
}

constexpr benchmark::IterationCount kPackMessagesPerRepetition = 150;  // 3 s of pauses
void BM_Direct_Pack44(benchmark::State& state) { PackMessages(state, &ProcessCpuNs); }
void BM_Direct_Pack44HandlingThread(benchmark::State& state) { PackMessages(state, &ThreadCpuNs); }

// 4 bytes: a status; 20: a fragment or data pack; 44: the pack message; 8191: the block message.
BENCHMARK(BM_Direct_Memcpy)->Arg(4)->Arg(20)->Arg(kPackMessageSize)->Arg(kBlockMessageSize);
BENCHMARK(BM_Direct_Status);
BENCHMARK(BM_Direct_Fragment);
BENCHMARK(BM_Direct_Pack);
BENCHMARK(BM_Direct_Block8KPlatform);
BENCHMARK(BM_Direct_Block8K);
BENCHMARK(BM_Direct_Block8KCoded);
// In the CPU time of the whole process (the watcher and the simulator included), and of the
// handing thread alone.
// A fixed count of messages: left to find its own, the benchmark would run thousands of 20 ms
// pauses until their CPU time added up.
BENCHMARK(BM_Direct_Pack44)->MeasureProcessCPUTime()->Iterations(kPackMessagesPerRepetition);
BENCHMARK(BM_Direct_Pack44HandlingThread)->Iterations(kPackMessagesPerRepetition);

}  // namespace
}  // namespace cardble::bench
