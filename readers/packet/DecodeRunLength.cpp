#include "readers/packet/DecodeRunLength.h"

#include <cstring>

namespace cardble {
namespace {

// Where the stretch of literal bytes that starts at p ends: at the first byte that opens a run
// (it equals the byte after it), or at the end of the input. Copying whole stretches keeps the
// decoder near the speed of a plain copy on literal-heavy data.
std::int32_t LiteralEnd(const unsigned char* input, std::int32_t p, std::int32_t count) {
  // Eight neighbours at a time first: a zero byte in (the word at p) ^ (the word at p + 1) marks
  // a pair somewhere in it, which the byte loop below then finds.
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  if (p + 1 < count && input[p + 1] == input[p]) return p;  // a run right here: the common case
  while (p + 9 <= count) {
    std::uint64_t here = 0;
    std::uint64_t next = 0;
    std::memcpy(&here, input + p, sizeof here);
    std::memcpy(&next, input + p + 1, sizeof next);
    const std::uint64_t differences = here ^ next;
    if (((differences - kOnes) & ~differences & kHighs) != 0) break;
    p += 8;
  }
  while (p + 1 < count && input[p + 1] != input[p]) ++p;
  return p + 1 < count ? p : count;
}

// Writes copies bytes b at out, eight at a time while room allows: a run may spill past its own
// end into room the decoder fills next (or leaves past the decoded length), never past room.
void FillRun(unsigned char* out, unsigned char b, std::int32_t copies, std::int32_t room) {
  const std::uint64_t pattern = 0x0101010101010101u * b;
  std::int32_t i = 0;
  for (; i < copies && i + 8 <= room; i += 8) std::memcpy(out + i, &pattern, sizeof pattern);
  for (; i < copies; ++i) out[i] = b;
}

}  // namespace

int DecodeRunLength(const unsigned char* input, std::int32_t count, unsigned char* output,
                    std::int32_t* outputLength) {
  const std::int32_t capacity = *outputLength > 0 ? *outputLength : 0;
  std::int32_t written = 0;
  std::int32_t p = 0;
  while (p < count) {
    const std::int32_t end = LiteralEnd(input, p, count);
    if (end > p) {
      const std::int32_t literals = end - p;
      if (literals > capacity - written) return kRunLengthOverflow;
      std::memcpy(output + written, input + p, static_cast<std::size_t>(literals));
      written += literals;
      p = end;
      continue;
    }
    if (p + 2 >= count) return kRunLengthTruncated;
    const std::int32_t copies = input[p + 2];
    if (copies > capacity - written) return kRunLengthOverflow;
    FillRun(output + written, input[p], copies, capacity - written);
    written += copies;
    p += 3;
  }
  *outputLength = written;
  return kRunLengthDecoded;
}

}  // namespace cardble
