// The 4-byte status notification of the block readers on Char0202Uuid:
//   byte 0  kind: 0x00 a response is ready in Char0200Uuid, 0x01 a data block in Char0201Uuid
//   byte 1  block index (kind 0x01); must be 0x00 for a response
//   bytes 2-3  the number of bytes to read, little-endian (unlike the big-endian message header)
// Notifications of any other length are not status notifications at all.
#pragma once

#include <cstdint>
#include <optional>

namespace cardble {

struct StatusNotification {
  static constexpr std::int32_t kLength = 4;
  static constexpr unsigned char kResponse = 0x00;
  static constexpr unsigned char kBlock = 0x01;

  unsigned char kind = 0;
  unsigned char detail = 0;  // the block index of a block
  std::int32_t length = 0;

  static std::optional<StatusNotification> Parse(const unsigned char* data, std::int32_t length) {
    if (data == nullptr || length != kLength) return std::nullopt;
    return StatusNotification{data[0], data[1], data[2] | (data[3] << 8)};
  }

  bool IsResponse() const { return kind == kResponse && detail == 0x00; }
  bool IsBlock() const { return kind == kBlock; }
};

}  // namespace cardble
