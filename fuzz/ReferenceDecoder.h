// A second, deliberately plain reading of the readers' run-length code, to hold the library's
// decoder and the readers' decode-and-check step against: every pair of equal adjacent bytes
// `b b` is followed by a count byte `c` standing for `c` copies of `b`; other bytes stand for
// themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cardble::fuzz {

struct ReferenceDecoding {
  enum class Outcome { kDecoded, kTruncated, kOverflow };
  Outcome outcome = Outcome::kDecoded;
  std::vector<std::uint8_t> bytes;  // complete only when decoded
};

// Decodes into at most capacity bytes; the first problem met (in input order) decides.
ReferenceDecoding ReferenceDecode(const std::uint8_t* input, std::size_t count,
                                  std::size_t capacity);

}  // namespace cardble::fuzz
