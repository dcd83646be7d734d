// The run-length figures of a 32-bit x86 build, which has no AVX2 path (and, built for the i686
// baseline, takes SSE2 only when the processor has it): the same varied inputs as the benchmark's,
// decoded in turn into the decode area, beside memcpy of the same inputs into it, each timed over
// many rounds on the steady clock, best of several tries. A plain program, as the benchmark library
// is not at hand for 32 bits; scripts/bench-32bit.sh builds it with g++ -m32 and runs it.
//   cardble_runlength32 [--quick]   prints one line per shape and size:
//   shape decoded_bytes decode_ns memcpy_ns ratio_to_memcpy ns_per_run
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "readers/packet/DecodeRunLength.h"
#include "support/RunLengthInputs.h"

namespace cardble::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds per call of one() over the inputs in turn: the best of tries timed passes.
template <typename One>
double BestNsPerCall(const std::vector<Bytes>& inputs, int passes, int tries, One one) {
  double best = 1e300;
  for (int t = 0; t < tries; ++t) {
    const Clock::time_point start = Clock::now();
    for (int pass = 0; pass < passes; ++pass)
      for (const Bytes& input : inputs) one(input);
    const std::chrono::duration<double, std::nano> took = Clock::now() - start;
    best = std::min(best, took.count() / (static_cast<double>(passes) * inputs.size()));
  }
  return best;
}

int Run(bool quick) {
  const int tries = quick ? 1 : 5;
  Bytes output(kDecodeArea);
  volatile unsigned char sink = 0;  // keeps every copy and decode from being left out
  const struct {
    Shape shape;
    const char* name;
  } shapes[] = {{Shape::kLiteral, "literal"}, {Shape::kRun, "run"}, {Shape::kMixed, "mixed"}};
  for (const int decoded : {256, 1024, 2048, 8192}) {
    const int passes = std::max(1, (quick ? 2'000'000 : 40'000'000) / (decoded * kInputs));
    const std::vector<Bytes> literals = VariedInputs(Shape::kLiteral, decoded);
    const double copyNs = BestNsPerCall(literals, passes, tries, [&](const Bytes& input) {
      std::memcpy(output.data(), input.data(), input.size());
      sink = output[static_cast<std::size_t>(decoded) - 1];
    });
    for (const auto& [shape, name] : shapes) {
      const std::vector<Bytes> inputs =
          shape == Shape::kLiteral ? literals : VariedInputs(shape, decoded);
      bool whole = true;
      const double decodeNs = BestNsPerCall(inputs, passes, tries, [&](const Bytes& input) {
        std::int32_t length = kDecodeArea;
        whole &= DecodeRunLength(input.data(), static_cast<std::int32_t>(input.size()),
                                 output.data(), &length) == kRunLengthDecoded &&
                 length == decoded;
        sink = output[static_cast<std::size_t>(decoded) - 1];
      });
      if (!whole) {
        std::fprintf(stderr, "%s %d: an input did not decode to its size\n", name, decoded);
        return 1;
      }
      std::int64_t runs = 0;
      for (const Bytes& input : inputs) runs += MakeupOf(input).runs;
      const double perRun = runs > 0 ? decodeNs * kInputs / static_cast<double>(runs) : 0.0;
      std::printf("%s %d %.2f %.2f %.3f %.3f\n", name, decoded, decodeNs, copyNs, copyNs / decodeNs,
                  perRun);
    }
  }
  return 0;
}

}  // namespace
}  // namespace cardble::bench

int main(int argc, char** argv) {
  return cardble::bench::Run(argc > 1 && std::string(argv[1]) == "--quick");
}
