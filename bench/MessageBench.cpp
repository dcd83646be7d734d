// Whole messages, from the first notification to the host's data callback, in the CPU time of the
// whole process per message, against the simulated platform's own cost for the same exchange:
//  - Block8K: a 16-block message of 8191 bytes (15 full blocks of 512 and one of 511; a 16th full
//    block would need a 17th, empty one, for which assembly has no slot), plain type 0x00. Each
//    block is announced by a status, read by the connection and acknowledged. The baseline's
//    callback makes the same read and the same 3-byte write straight on the platform.
//  - Block8KCoded: the same 16 blocks, run-length coded to the 2048 bytes of the decode area.
//  - Pack44: a 44-byte pack message (header pack of 20 bytes, data packs of 20 and 10, end pack
//    FF 03). Its real time holds the 20 ms the end pack waits for the swipe-end watcher to stop,
//    a pause the reader's protocol prescribes; the baseline callback does nothing.
// The library's own cost is the difference of the two CPU figures.
#include <benchmark/benchmark.h>

#include "gatt/CharacteristicUuids.h"
#include "platform/sim/SimUuid.h"
#include "support/ReaderPair.h"

namespace cardble::bench {
namespace {

constexpr int kBlockSize = 512;
constexpr int kBlockMessageSize = 15 * kBlockSize + 511;
constexpr int kDecodeArea = 2048;

// A plain message: type 0x00, its decoded length, then counting bytes.
Bytes PlainBlockMessage() {
  Bytes message(kBlockMessageSize);
  for (int i = 3; i < kBlockMessageSize; ++i) message[i] = static_cast<unsigned char>(i * 7);
  message[0] = 0x00;
  message[1] = static_cast<unsigned char>((kBlockMessageSize - 3) >> 8);
  message[2] = static_cast<unsigned char>(kBlockMessageSize - 3);
  return message;
}

// A coded message of the same size whose payload decodes to exactly 2048 bytes: runs of one copy
// and of none, and one last literal.
Bytes CodedBlockMessage() {
  Bytes message = {0x01, kDecodeArea >> 8, kDecodeArea & 0xFF};
  const int triples = (kBlockMessageSize - 3 - 1) / 3;
  const int copies = kDecodeArea - 1;
  for (int t = 0; t < triples; ++t) {
    const auto byte = static_cast<unsigned char>(0x40 + t % 32);
    message.insert(message.end(), {byte, byte, static_cast<unsigned char>(t < copies ? 1 : 0)});
  }
  message.push_back(0x7F);
  return message;
}

std::vector<Bytes> Blocks(const Bytes& message) {
  std::vector<Bytes> blocks;
  for (std::size_t at = 0; at < message.size(); at += kBlockSize)
    blocks.emplace_back(
        message.begin() + static_cast<std::ptrdiff_t>(at),
        message.begin() + static_cast<std::ptrdiff_t>(std::min(message.size(), at + kBlockSize)));
  return blocks;
}

std::vector<Bytes> Statuses(const std::vector<Bytes>& blocks) {
  std::vector<Bytes> statuses;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto length = blocks[i].size();
    statuses.push_back({0x01, static_cast<unsigned char>(i), static_cast<unsigned char>(length),
                        static_cast<unsigned char>(length >> 8)});
  }
  return statuses;
}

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
  Bytes header(20, 0x41);
  header[0] = 0x00;
  header[1] = 0x00;
  header[2] = 0x00;
  header[3] = 44;
  Bytes first(20, 0x42);
  first[0] = 0x01;
  Bytes second(10, 0x43);
  second[0] = 0x02;
  const std::vector<Bytes> packs = {header, first, second, {0xFF, 0x03}};
  for (auto _ : state) {
    state.PauseTiming();
    pair.bench.world.ClearRecords();
    state.ResumeTiming();
    pair.Drive(side, Char0201Uuid, packs);
  }
  if (side == Side::kLibrary &&
      (pair.Deliveries() != state.iterations() || pair.LastLength() != 44))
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
