#include "support/RunLengthInputs.h"

#include <algorithm>
#include <random>

namespace cardble::bench {
namespace {

// Appends one literal that differs from the byte before it (a pair would open a run).
void AddLiteral(Bytes& coded, std::mt19937& random) {
  unsigned char byte = static_cast<unsigned char>(random());
  if (!coded.empty() && byte == coded.back()) byte = static_cast<unsigned char>(byte + 1);
  coded.push_back(byte);
}

// Appends a run of copies bytes (2 to 255) as its coded triple; its byte differs from the one
// before it, which would otherwise join the pair.
void AddRun(Bytes& coded, std::mt19937& random, int copies) {
  auto byte = static_cast<unsigned char>(random());
  if (!coded.empty() && byte == coded.back()) byte = static_cast<unsigned char>(byte + 1);
  coded.insert(coded.end(), {byte, byte, static_cast<unsigned char>(copies)});
}

}  // namespace

Bytes CodedInput(Shape shape, int decoded, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> runLength(2, 32);
  Bytes coded;
  int produced = 0;
  bool runTurn = false;
  while (produced < decoded) {
    const int left = decoded - produced;
    const bool run = shape == Shape::kRun || (shape == Shape::kMixed && runTurn);
    if (run && left >= 2) {
      const int copies = std::min(runLength(random), left);
      AddRun(coded, random, copies);
      produced += copies;
    } else {
      const int literals = shape == Shape::kMixed ? std::min(runLength(random), left) : 1;
      for (int i = 0; i < literals; ++i) AddLiteral(coded, random);
      produced += literals;
    }
    runTurn = !runTurn;
  }
  return coded;
}

std::vector<Bytes> VariedInputs(Shape shape, int decoded) {
  std::vector<Bytes> inputs;
  for (int i = 0; i < kInputs; ++i)
    inputs.push_back(CodedInput(shape, decoded, 7 + static_cast<unsigned>(i)));
  return inputs;
}

Makeup MakeupOf(const Bytes& coded) {
  Makeup makeup;
  for (std::size_t p = 0; p < coded.size();) {
    if (p + 1 < coded.size() && coded[p + 1] == coded[p]) {
      ++makeup.runs;
      p += 3;
    } else {
      ++makeup.literals;
      ++p;
    }
  }
  return makeup;
}

}  // namespace cardble::bench
