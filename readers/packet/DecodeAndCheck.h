// The check every run-length coded message passes before the host sees it: the payload must decode
// (into the 2048-byte decode area) to exactly the length its header announced. A good message is
// delivered as the decoded bytes, after the reader's type byte when it wants one; a bad one is
// reported with code 17 ("Decompress data error" when it does not decode, "Decompress data length
// error" when it decodes to another length) and nothing of it is delivered.
#pragma once

#include <cstdint>
#include <optional>

#include "readers/packet/HostNotices.h"

namespace cardble {

inline constexpr std::int32_t kDecodeAreaSize = 2048;
inline constexpr std::int32_t kMessageFailed = 17;

// Decodes count payload bytes into the notices' message area and adds the delivery or the
// report to notices; false when the message failed.
bool DecodeAndCheck(const unsigned char* payload, std::int32_t count, std::int32_t expected,
                    std::optional<unsigned char> typeByte, HostNotices& notices);

}  // namespace cardble
