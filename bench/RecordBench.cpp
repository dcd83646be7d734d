// The session recorder's memory over a long session: a million status events notified to a
// connection through the platform (so that the recorder sees each notification and the event it
// gives the host), in batches the notification thread hands over, and the growth of the process's
// peak resident set meanwhile (the simulated world's own log of the notifications is emptied
// after each batch).
// The recorder is switched on from outside the process (CARDBLE_RECORD, as for any host), so the
// figure with recording on comes from a run of its own:
//   CARDBLE_RECORD=/tmp/r.json cardble_bench --benchmark_filter=Record
// and, since the peak is the process's, that run holds no other benchmark that could have set it
// higher before. Off, the figure is the library's own growth over the same events.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "gatt/CharacteristicUuids.h"
#include "record/SessionRecorder.h"
#include "support/ReaderPair.h"

namespace cardble::bench {
namespace {

constexpr int kNotifications = 1'000'000;
constexpr int kBatch = 1000;

double PeakResidentMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_Record_MillionStatuses(benchmark::State& state) {
  ReaderPair pair(test::TorvexShape::kC, false, Char0202Uuid);
  const int device = pair.Device(Side::kLibrary);
  const std::vector<Bytes> batch(kBatch, Bytes{0x01, 0x00, 0x10, 0x00});
  pair.bench.NotifyAndWait(device, Char0202Uuid, batch);  // the steady state's buffers
  const int before = pair.Deliveries();
  const double peakBefore = PeakResidentMegabytes();
  for (auto _ : state)
    for (int i = 0; i < kNotifications / kBatch; ++i) {
      pair.bench.NotifyAndWait(device, Char0202Uuid, batch);
      pair.bench.world.ClearRecords();  // the simulated world's own log of what it did
    }
  if (pair.Deliveries() - before != kNotifications * state.iterations())
    state.SkipWithError("the host did not hear every status");
  state.counters["peak_rss_growth_MB"] = PeakResidentMegabytes() - peakBefore;
  state.counters["recording"] = record::ActiveRecorder() != nullptr ? 1 : 0;
  state.SetItemsProcessed(state.iterations() * kNotifications);
}

BENCHMARK(BM_Record_MillionStatuses)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cardble::bench
