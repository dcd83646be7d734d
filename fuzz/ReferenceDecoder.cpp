/*
 * Walks the input once, taking a single byte or a three-byte run per step, and discards all output
 * at the first problem.
 */
#include "fuzz/ReferenceDecoder.h"

namespace cardble::fuzz {

ReferenceDecoding ReferenceDecode(const std::uint8_t* input, std::size_t count,
                                  std::size_t capacity) {
  ReferenceDecoding result;
  std::size_t p = 0;
  while (p < count) {
    const bool pair = p + 1 < count && input[p + 1] == input[p];
    if (!pair) {
      if (result.bytes.size() == capacity) return {ReferenceDecoding::Outcome::kOverflow, {}};
      result.bytes.push_back(input[p]);
      p += 1;
      continue;
    }
    if (p + 2 >= count) return {ReferenceDecoding::Outcome::kTruncated, {}};
    // The count covers the whole run, pair included: 41 41 03 42 gives 41 41 41 42, and a count of
    // 0 adds nothing.
    const std::size_t copies = input[p + 2];
    if (result.bytes.size() + copies > capacity) return {ReferenceDecoding::Outcome::kOverflow, {}};
    result.bytes.insert(result.bytes.end(), copies, input[p]);
    p += 3;
  }
  return result;
}

}  // namespace cardble::fuzz
