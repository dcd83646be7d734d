#include "readers/packet/DecodeAndCheck.h"

#include "readers/packet/DecodeRunLength.h"

namespace cardble {

bool DecodeAndCheck(const unsigned char* payload, std::int32_t count, std::int32_t expected,
                    std::optional<unsigned char> typeByte, HostNotices& notices) {
  // The type byte, when the reader wants it, goes in front of the decoded bytes in one area.
  const std::int32_t lead = typeByte ? 1 : 0;
  unsigned char* area = notices.MessageArea(lead + kDecodeAreaSize);
  std::int32_t length = kDecodeAreaSize;
  if (DecodeRunLength(payload, count, area + lead, &length, ActiveFramingObserver()) !=
      kRunLengthDecoded) {
    notices.Report(kMessageFailed, "Decompress data error");
    return false;
  }
  if (length != expected) {
    notices.Report(kMessageFailed, "Decompress data length error");
    return false;
  }
  if (typeByte) area[0] = *typeByte;
  notices.Deliver(lead + length);
  return true;
}

}  // namespace cardble
