// The run-length code of the block and pack readers: every pair of equal adjacent bytes `b b` is
// followed by a count byte `c`, and the three bytes stand for `c` copies of `b`; every other byte
// stands for itself. The third byte of a pair is always a count, so 41 41 42 is 66 bytes 0x41.
#pragma once

#include <cstdint>

#include "base/FramingObserver.h"

namespace cardble {

inline constexpr int kRunLengthDecoded = 0;
// The input ends inside a run: the pair is there, its count byte is not.
inline constexpr int kRunLengthTruncated = 2;
// The decoded bytes would not fit the output area.
inline constexpr int kRunLengthOverflow = 3;

// Decodes count input bytes (count <= 0: an empty input) into output. *outputLength holds the
// output area's capacity on entry and, on success, the number of bytes written. On any other
// result *outputLength is left as it was; nothing is ever written past the capacity. Keeps no
// state between calls. With an observer, every run the decoder read is told as it reads it (up
// to a failure), and then the whole input as the coded stream.
int DecodeRunLength(const unsigned char* input, std::int32_t count, unsigned char* output,
                    std::int32_t* outputLength, FramingObserver* framing = nullptr);

}  // namespace cardble
