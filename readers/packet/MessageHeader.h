// The 3 bytes an assembled block message begins with: its type and, big-endian, the length its
// payload has once decoded (for the run-length coded types, the exact length it must have).
#pragma once

#include <cstdint>

namespace cardble {

struct MessageHeader {
  static constexpr std::int32_t kSize = 3;

  unsigned char type = 0;
  std::int32_t decodedLength = 0;

  static MessageHeader Of(const unsigned char* message) {
    return MessageHeader{message[0], (message[1] << 8) | message[2]};
  }
};

}  // namespace cardble
