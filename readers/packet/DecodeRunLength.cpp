#include "readers/packet/DecodeRunLength.h"

#include <cstring>

namespace cardble {

int DecodeRunLength(const unsigned char* input, std::int32_t count, unsigned char* output,
                    std::int32_t* outputLength) {
  const std::int32_t capacity = *outputLength > 0 ? *outputLength : 0;
  std::int32_t written = 0;
  std::int32_t p = 0;
  while (p < count) {
    const unsigned char b = input[p];
    const bool opensRun = p + 1 < count && input[p + 1] == b;
    if (!opensRun) {
      if (written == capacity) return kRunLengthOverflow;
      output[written++] = b;
      p += 1;
      continue;
    }
    if (p + 2 >= count) return kRunLengthTruncated;
    const std::int32_t copies = input[p + 2];
    if (copies > capacity - written) return kRunLengthOverflow;
    std::memset(output + written, b, static_cast<std::size_t>(copies));
    written += copies;
    p += 3;
  }
  *outputLength = written;
  return kRunLengthDecoded;
}

}  // namespace cardble
