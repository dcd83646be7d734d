// The card-data messages the message benchmarks send, in the blocks and statuses the reader
// announces them with:
//  - the plain message: 16 blocks of 8191 bytes (15 full blocks of 512 and one of 511; a 16th
//    full block would need a 17th, empty one, for which assembly has no slot), type 0x00;
//  - the coded message: the same 16 blocks, run-length coded to the 2048 bytes of the decode area;
//  - the 44-byte pack message: header pack of 20 bytes, data packs of 20 and 10, end pack FF 03.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sim/SimWorld.h"

namespace cardble::bench {

inline constexpr int kBlockSize = 512;
inline constexpr int kBlockMessageSize = 15 * kBlockSize + 511;
inline constexpr int kDecodeArea = 2048;
inline constexpr int kPackMessageSize = 44;

sim::Bytes PlainBlockMessage();
sim::Bytes CodedBlockMessage();
// The message cut into its blocks of 512 bytes and less.
std::vector<sim::Bytes> Blocks(const sim::Bytes& message);
// The status announcing each block: {0x01, index, length low, length high}.
std::vector<sim::Bytes> Statuses(const std::vector<sim::Bytes>& blocks);
// The four packs of the 44-byte pack message, the end pack last.
std::vector<sim::Bytes> PackMessage44();

}  // namespace cardble::bench
