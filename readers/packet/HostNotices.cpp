#include "readers/packet/HostNotices.h"

#include <algorithm>
#include <cstring>

#include "readers/packet/SecureWipe.h"

namespace cardble {

HostNotices::~HostNotices() { SecureWipe(message_.data(), static_cast<std::size_t>(written_)); }

unsigned char* HostNotices::MessageArea(std::int32_t extent) {
  written_ = std::max(written_, std::clamp(extent, 0, kMessageCapacity));
  return message_.data();
}

void HostNotices::Deliver(std::int32_t length) {
  length_ = std::clamp(length, 0, kMessageCapacity);
  written_ = std::max(written_, length_);
  Add(Notice{});
}

void HostNotices::Deliver(const unsigned char* bytes, std::int32_t length) {
  const std::int32_t count = std::clamp(length, 0, kMessageCapacity);
  if (count > 0) std::memcpy(MessageArea(count), bytes, static_cast<std::size_t>(count));
  Deliver(count);
}

void HostNotices::DeliverStatusEvent(const unsigned char* bytes, std::int32_t length) {
  statusEvent_ = true;
  Deliver(bytes, length);
}

void HostNotices::Report(std::int32_t code, const char* text) { Add(Notice{code, text}); }

// A notification causes at most one message and two reports; a further notice would be a fault of
// the reader code, and is dropped rather than written past the list.
void HostNotices::Add(const Notice& notice) {
  if (count_ < static_cast<int>(notices_.size()))
    notices_[static_cast<std::size_t>(count_++)] = notice;
}

}  // namespace cardble
