// The run-length coded inputs the decoding benchmarks take turns over: literal-heavy (no two equal
// neighbours, every byte stands for itself), run-heavy (runs of 2 to 32 bytes) and a mix of the
// two, many different ones of each shape and size, so that neither the branch predictor nor the
// caches learn one. Plain C++: the 32-bit build's timing program uses them too.
#pragma once

#include <cstdint>
#include <vector>

namespace cardble::bench {

using Bytes = std::vector<unsigned char>;

enum class Shape { kLiteral, kRun, kMixed };

// The block and pack readers' decode area.
constexpr std::int32_t kDecodeArea = 8192;
constexpr int kInputs = 256;

// Coded input that decodes to exactly decoded bytes of the given shape.
Bytes CodedInput(Shape shape, int decoded, unsigned seed);
// kInputs different ones; a literal-heavy input is its own decoded bytes.
std::vector<Bytes> VariedInputs(Shape shape, int decoded);

// The runs (triples) and literals of a coded input.
struct Makeup {
  std::int64_t runs = 0;
  std::int64_t literals = 0;
};
Makeup MakeupOf(const Bytes& coded);

}  // namespace cardble::bench
