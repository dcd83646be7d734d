/*
 * Builds fixed messages and cuts them up for sending. Blocks splits a message, and Statuses takes
 * those blocks and announces them in the same order, so a status's index is also its block's
 * position. The pack message comes ready cut.
 */
#include "support/BlockMessages.h"

#include <algorithm>

namespace cardble::bench {

using sim::Bytes;

// Type 0x00, its decoded length, then counting bytes.
Bytes PlainBlockMessage() {
  Bytes message(kBlockMessageSize);
  for (int i = 3; i < kBlockMessageSize; ++i) message[i] = static_cast<unsigned char>(i * 7);
  message[0] = 0x00;
  // High byte first: 8191 - 3 = 8188 is 0x1FFC, stored as 1F FC.
  message[1] = static_cast<unsigned char>((kBlockMessageSize - 3) >> 8);
  message[2] = static_cast<unsigned char>(kBlockMessageSize - 3);
  return message;
}

// A payload that decodes to exactly 2048 bytes: runs of one copy and of none, and one last
// literal.
Bytes CodedBlockMessage() {
  Bytes message = {0x01, kDecodeArea >> 8, kDecodeArea & 0xFF};
  // 3 header bytes, 2729 triples and the last literal make 8191 bytes. The first 2047 triples
  // decode to one byte each and the other 682 to none, so with the literal 2048 come out.
  const int triples = (kBlockMessageSize - 3 - 1) / 3;
  const int copies = kDecodeArea - 1;
  for (int t = 0; t < triples; ++t) {
    const auto byte = static_cast<unsigned char>(0x40 + t % 32);
    message.insert(message.end(), {byte, byte, static_cast<unsigned char>(t < copies ? 1 : 0)});
  }
  message.push_back(0x7F);
  return message;
}

std::vector<Bytes> Blocks(const Bytes& message) {
  std::vector<Bytes> blocks;
  for (std::size_t at = 0; at < message.size(); at += kBlockSize)
    blocks.emplace_back(
        message.begin() + static_cast<std::ptrdiff_t>(at),
        message.begin() + static_cast<std::ptrdiff_t>(std::min(message.size(), at + kBlockSize)));
  return blocks;
}

std::vector<Bytes> Statuses(const std::vector<Bytes>& blocks) {
  std::vector<Bytes> statuses;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto length = blocks[i].size();
    // Low byte first, unlike the length inside the message: 512 gives 00 02.
    statuses.push_back({0x01, static_cast<unsigned char>(i), static_cast<unsigned char>(length),
                        static_cast<unsigned char>(length >> 8)});
  }
  return statuses;
}

std::vector<Bytes> PackMessage44() {
  Bytes header(20, 0x41);
  header[0] = 0x00;
  header[1] = 0x00;
  header[2] = 0x00;
  // The 44 bytes are what the packs hold after their leading bytes: 20 - 4 = 16 here, then 20 - 1
  // = 19 and 10 - 1 = 9.
  header[3] = kPackMessageSize;
  Bytes first(20, 0x42);
  first[0] = 0x01;
  Bytes second(10, 0x43);
  second[0] = 0x02;
  return {header, first, second, {0xFF, 0x03}};
}

}  // namespace cardble::bench
