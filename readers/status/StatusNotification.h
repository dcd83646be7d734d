// The 4-byte status notification every Torvex-family reader sends on Char0202Uuid, and the one
// place it is parsed:
//   byte 0  what is ready: 0x00 a response in Char0200Uuid, 0x01 data (a block) in Char0201Uuid
//   byte 1  a detail: the block index of a block; 0x00 for a response
//   bytes 2-3  the number of bytes to read, little-endian (unlike the big-endian message header);
//              the report readers do not read them
// A notification of any other length is not a status at all and changes nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/FramingObserver.h"

namespace cardble {

struct StatusNotification {
  static constexpr std::int32_t kLength = 4;
  static constexpr unsigned char kResponse = 0x00;
  static constexpr unsigned char kBlock = 0x01;
  // What the host hears of a response: the block readers' only status event.
  static constexpr std::array<unsigned char, 2> kResponseEvent{0x01, 0x01};

  unsigned char kind = 0;
  unsigned char detail = 0;
  std::int32_t length = 0;

  static std::optional<StatusNotification> Parse(const unsigned char* data, std::int32_t length) {
    if (data == nullptr || length != kLength) return std::nullopt;
    MarkFraming(data, kLength);
    return StatusNotification{data[0], data[1], data[2] | (data[3] << 8)};
  }

  bool IsResponse() const { return kind == kResponse && detail == 0x00; }
  bool IsBlock() const { return kind == kBlock; }
};

}  // namespace cardble
