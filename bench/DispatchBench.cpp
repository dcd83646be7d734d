// Dispatch, end to end: value changes delivered by the simulated platform's notification thread
// through OnValueChanged, the slot pass and the reader's handler to the host's data callback,
// against the same platform delivering the same values to a callback registered with it directly
// that does nothing. Each iteration queues a batch of values and waits until the notification
// thread has handled them; the figure per value is the batch's time over its size. CPU time is the
// whole process's (every thread of the platform and of the library), real time is reported beside
// it.
//  - Status: a 4-byte status of a report reader, handed on as its 2-byte event.
//  - Fragment: a report reader's message of three fragments and its end marker, handed on whole
//    at the end marker.
//  - Pack: a data pack of a pack-mode reader, placed in the message being assembled (the host
//    hears the message at its end pack, which the whole-message benchmark covers).
#include <benchmark/benchmark.h>

#include "gatt/CharacteristicUuids.h"
#include "support/ReaderPair.h"

namespace cardble::bench {
namespace {

constexpr int kBatch = 64;
constexpr int kRecordsClearedEvery = 16;  // iterations

struct DispatchCase {
  test::TorvexShape shape;
  bool packMode;
  const Guid* characteristic;
  std::vector<Bytes> cycle;  // repeated to fill a batch
  int deliveriesPerCycle;
};

Bytes Numbered(unsigned char number, std::size_t payload) {
  Bytes value(1 + payload, 0x30);
  value[0] = number;
  return value;
}

DispatchCase StatusCase() {
  return {test::TorvexShape::kC, false, &Char0202Uuid, {{0x01, 0x00, 0x10, 0x00}}, 1};
}

DispatchCase FragmentCase() {
  return {test::TorvexShape::kC,
          false,
          &Char0201Uuid,
          {Numbered(0x00, 19), Numbered(0x01, 19), Numbered(0x02, 7), {0xFF}},
          1};
}

DispatchCase PackCase() {
  return {test::TorvexShape::kCWriteBack, true, &Char0201Uuid, {Numbered(0x01, 19)}, 0};
}

std::vector<Bytes> Batch(const DispatchCase& dispatch) {
  std::vector<Bytes> batch;
  while (batch.size() < kBatch)
    batch.insert(batch.end(), dispatch.cycle.begin(), dispatch.cycle.end());
  batch.resize(kBatch);
  return batch;
}

void Dispatch(benchmark::State& state, DispatchCase dispatch, Side side) {
  ReaderPair pair(dispatch.shape, dispatch.packMode, *dispatch.characteristic);
  const std::vector<Bytes> batch = Batch(dispatch);
  for (auto _ : state) {
    if (state.iterations() % kRecordsClearedEvery == 0) {
      state.PauseTiming();
      pair.bench.world.ClearRecords();
      state.ResumeTiming();
    }
    pair.Drive(side, *dispatch.characteristic, batch);
  }
  const auto expected = side == Side::kBare
                            ? static_cast<std::int64_t>(state.iterations()) * kBatch
                            : static_cast<std::int64_t>(state.iterations()) * kBatch /
                                  static_cast<std::int64_t>(dispatch.cycle.size()) *
                                  dispatch.deliveriesPerCycle;
  const std::int64_t arrived = side == Side::kBare ? pair.bare->calls : pair.Deliveries();
  if (arrived != expected) state.SkipWithError("values went missing on their way");
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["batch"] = kBatch;
}

#define CARDBLE_DISPATCH(name, make)                                  \
  BENCHMARK_CAPTURE(Dispatch, name##_Bare, make(), Side::kBare)       \
      ->UseRealTime()                                                 \
      ->MeasureProcessCPUTime();                                      \
  BENCHMARK_CAPTURE(Dispatch, name##_Library, make(), Side::kLibrary) \
      ->UseRealTime()                                                 \
      ->MeasureProcessCPUTime()

CARDBLE_DISPATCH(Status, StatusCase);
CARDBLE_DISPATCH(Fragment, FragmentCase);
CARDBLE_DISPATCH(Pack, PackCase);

}  // namespace
}  // namespace cardble::bench
