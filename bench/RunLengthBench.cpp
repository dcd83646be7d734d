// DecodeRunLength over many varied inputs (a different one each time, so that neither the branch
// predictor nor the caches learn one), beside memcpy and memset of the decoded size, the limits
// any decoder has to approach: literal-heavy input (no two equal neighbours, every byte stands for
// itself), run-heavy input (runs of 2 to 32 bytes) and a mix of the two, for 16 to 8192 decoded
// bytes. Figures: the output rate, and the whole decode's time per run of run-heavy input and per
// literal byte of literal-heavy input.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "readers/packet/DecodeRunLength.h"
#include "support/RunLengthInputs.h"

namespace cardble::bench {
namespace {

// Time per item of the whole run: seconds per unit once inverted.
benchmark::Counter PerItem(std::int64_t items) {
  return benchmark::Counter(static_cast<double>(items),
                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Decode(benchmark::State& state, Shape shape) {
  const int decoded = static_cast<int>(state.range(0));
  const std::vector<Bytes> inputs = VariedInputs(shape, decoded);
  Makeup makeup;
  std::size_t codedBytes = 0;
  for (const Bytes& input : inputs) {
    const Makeup each = MakeupOf(input);
    makeup.runs += each.runs;
    makeup.literals += each.literals;
    codedBytes += input.size();
  }
  Bytes output(kDecodeArea);
  std::size_t next = 0;
  for (auto _ : state) {
    const Bytes& coded = inputs[next];
    if (++next == inputs.size()) next = 0;
    std::int32_t length = kDecodeArea;
    const int result = DecodeRunLength(coded.data(), static_cast<std::int32_t>(coded.size()),
                                       output.data(), &length);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
    if (result != kRunLengthDecoded || length != decoded) {
      state.SkipWithError("the input did not decode to its size");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * decoded);
  // The inputs' mean makeup, times the iterations, over the run's time.
  const auto per = [&](std::int64_t total) { return total * state.iterations() / kInputs; };
  if (shape == Shape::kRun) state.counters["s_per_run"] = PerItem(per(makeup.runs));
  if (shape == Shape::kLiteral) state.counters["s_per_literal"] = PerItem(per(makeup.literals));
  state.counters["coded_bytes"] = static_cast<double>(codedBytes) / kInputs;
}

void BM_RunLength_Literal(benchmark::State& state) { Decode(state, Shape::kLiteral); }
void BM_RunLength_Run(benchmark::State& state) { Decode(state, Shape::kRun); }
void BM_RunLength_Mixed(benchmark::State& state) { Decode(state, Shape::kMixed); }

// The limit: copying the decoded number of bytes, from the very inputs the literal-heavy decode
// reads (each is its own decoded bytes) and into the same decode area, taken in the same turn: the
// copy's bytes come from the same level of the cache as the decoder's, not from one small buffer
// that stays in the nearest.
void BM_RunLength_Memcpy(benchmark::State& state) {
  const int decoded = static_cast<int>(state.range(0));
  const std::vector<Bytes> inputs = VariedInputs(Shape::kLiteral, decoded);
  Bytes output(kDecodeArea);
  std::size_t next = 0;
  for (auto _ : state) {
    const Bytes& source = inputs[next];
    if (++next == inputs.size()) next = 0;
    benchmark::DoNotOptimize(source.data());
    std::memcpy(output.data(), source.data(), source.size());
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * decoded);
}

// 16, 64, 256, 1024, 2048 and 8192 decoded bytes: the last is a whole block message's area.
void DecodedSizes(benchmark::internal::Benchmark* sizes) {
  for (const int size : {16, 64, 256, 1024, 2048, 8192}) sizes->Arg(size);
}

// The limit of a run's output: setting the decoded number of bytes.
void BM_RunLength_Memset(benchmark::State& state) {
  const auto decoded = static_cast<std::size_t>(state.range(0));
  Bytes output(kDecodeArea);
  unsigned char byte = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(byte);
    std::memset(output.data(), ++byte, decoded);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(decoded));
}

BENCHMARK(BM_RunLength_Memcpy)->Apply(DecodedSizes);
BENCHMARK(BM_RunLength_Memset)->Apply(DecodedSizes);
BENCHMARK(BM_RunLength_Literal)->Apply(DecodedSizes);
BENCHMARK(BM_RunLength_Run)->Apply(DecodedSizes);
BENCHMARK(BM_RunLength_Mixed)->Apply(DecodedSizes);

}  // namespace
}  // namespace cardble::bench
