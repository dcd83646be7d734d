// End to end: whole messages (see support/BlockMessages.h), from the first notification through
// the simulated platform's threads to the host's data callback, in the CPU time of the whole
// process per message, against the simulated platform's own cost for the same exchange:
//  - Block8K, Block8KCoded: each block is announced by a status, read by the connection and
//    acknowledged. The baseline's callback makes the same read and the same 3-byte write straight
//    on the platform.
//  - Pack44: its real time holds the 20 ms the end pack waits for the swipe-end watcher to stop,
//    a pause the reader's protocol prescribes; the baseline callback does nothing.
// The library's own cost is the difference of the two CPU figures; DirectBench measures it alone.
#include <benchmark/benchmark.h>

#include "gatt/CharacteristicUuids.h"
#include "platform/sim/SimUuid.h"
#include "support/BlockMessages.h"
#include "support/ReaderPair.h"

namespace cardble::bench {
namespace {

// What any client must do for a block status: read the block, acknowledge it.
void FetchAndAcknowledge(BareListener& self, const unsigned char* status, std::uint32_t size) {
  if (size != 4 || status[0] != 0x01) return;
  self.Read(Char0201Uuid, static_cast<std::uint32_t>(status[2] | (status[3] << 8)));
  const unsigned char acknowledgement[] = {0x01, status[1], 0x00};
  self.Write(Char0203Uuid, acknowledgement, sizeof acknowledgement);
}

void BlockMessage(benchmark::State& state, Bytes message, std::int32_t delivered, Side side) {
  ReaderPair pair(test::TorvexShape::kCWriteBack, false, Char0202Uuid, &FetchAndAcknowledge);
  const std::vector<Bytes> blocks = Blocks(message);
  const std::vector<Bytes> statuses = Statuses(blocks);
  const BthLeUuid data = sim::LongUuid(Char0201Uuid);
  const int device = pair.Device(side);
  for (auto _ : state) {
    state.PauseTiming();
    pair.bench.world.ClearRecords();
    for (const Bytes& block : blocks) pair.bench.world.QueueRead(device, data, block);
    state.ResumeTiming();
    pair.Drive(side, Char0202Uuid, statuses);
  }
  if (side == Side::kLibrary &&
      (pair.Deliveries() != state.iterations() || pair.LastLength() != delivered))
    state.SkipWithError("the message did not reach the host whole");
  state.counters["blocks"] = static_cast<double>(blocks.size());
}

void PackMessage(benchmark::State& state, Side side) {
  ReaderPair pair(test::TorvexShape::kCWriteBack, true, Char0201Uuid);
  const std::vector<Bytes> packs = PackMessage44();
  for (auto _ : state) {
    state.PauseTiming();
    pair.bench.world.ClearRecords();
    state.ResumeTiming();
    pair.Drive(side, Char0201Uuid, packs);
  }
  if (side == Side::kLibrary &&
      (pair.Deliveries() != state.iterations() || pair.LastLength() != kPackMessageSize))
    state.SkipWithError("the message did not reach the host whole");
  state.counters["packs"] = static_cast<double>(packs.size());
}

BENCHMARK_CAPTURE(BlockMessage, Block8K_Bare, PlainBlockMessage(), kBlockMessageSize, Side::kBare)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BlockMessage, Block8K_Library, PlainBlockMessage(), kBlockMessageSize,
                  Side::kLibrary)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BlockMessage, Block8KCoded_Bare, CodedBlockMessage(), kDecodeArea, Side::kBare)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BlockMessage, Block8KCoded_Library, CodedBlockMessage(), kDecodeArea,
                  Side::kLibrary)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(PackMessage, Pack44_Bare, Side::kBare)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(PackMessage, Pack44_Library, Side::kLibrary)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
}  // namespace cardble::bench
