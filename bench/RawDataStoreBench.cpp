// The received-data store's round trip (BytesToHex on Append, HexToBytes on TakeOldest) for
// 512-byte messages with 256 entries held, against copying the same bytes into and out of a plain
// queue of byte strings. Each iteration takes the oldest message and appends a new one, so the
// store stays full.
#include <benchmark/benchmark.h>

#include <deque>
#include <numeric>
#include <vector>

#include "gatt/RawDataStore.h"

namespace cardble::bench {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t kMessageSize = 512;
constexpr int kHeld = RawDataStore::kCapacity;

Bytes Message() {
  Bytes message(kMessageSize);
  std::iota(message.begin(), message.end(), static_cast<unsigned char>(0));
  return message;
}

void BM_Store_HexRoundTrip(benchmark::State& state) {
  const Bytes message = Message();
  Bytes taken(kMessageSize);
  RawDataStore store;
  for (int i = 0; i < kHeld; ++i) store.Append(message.data(), kMessageSize);
  for (auto _ : state) {
    const std::int32_t count = store.TakeOldest(taken.data(), kMessageSize);
    store.Append(message.data(), kMessageSize);
    benchmark::DoNotOptimize(taken.data());
    if (count != static_cast<std::int32_t>(kMessageSize)) {
      state.SkipWithError("the store lost a message");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMessageSize));
}

// The baseline: the same bytes into and out of a plain queue, without text and without a lock.
void BM_Store_PlainQueue(benchmark::State& state) {
  const Bytes message = Message();
  Bytes taken(kMessageSize);
  std::deque<Bytes> queue(kHeld, message);
  for (auto _ : state) {
    const Bytes& oldest = queue.front();
    std::copy(oldest.begin(), oldest.end(), taken.begin());
    queue.pop_front();
    queue.emplace_back(message.begin(), message.end());
    benchmark::DoNotOptimize(taken.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMessageSize));
}

BENCHMARK(BM_Store_PlainQueue);
BENCHMARK(BM_Store_HexRoundTrip);

}  // namespace
}  // namespace cardble::bench
