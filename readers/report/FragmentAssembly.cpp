#include "readers/report/FragmentAssembly.h"

#include <algorithm>

#include "base/FramingObserver.h"

namespace cardble {

void FragmentAssembly::Place(std::uint8_t sequence, const unsigned char* payload,
                             std::size_t length) {
  if (length == 0) return;
  const std::size_t start = sequence * kStride;
  if (start > kCapacity || length > kCapacity - start) {
    overran_ = true;
    return;
  }
  std::copy_n(payload, length, buffer_.begin() + start);
  MarkCopied(payload, buffer_.data() + start, length);
  for (std::size_t at = start; at < start + length; ++at) written_.set(at);
  extent_ = std::max(extent_, start + length);
}

// Every byte written lies below extent_: the message is whole when extent_ bytes were written.
const char* FragmentAssembly::Fault() const {
  if (overran_) return "a fragment would run past 4096 bytes";
  if (written_.count() != extent_) return "a fragment is missing";
  return nullptr;
}

void FragmentAssembly::Clear() {
  std::fill_n(buffer_.begin(), extent_, 0);
  MarkForgotten(buffer_.data(), extent_);
  written_.reset();
  extent_ = 0;
  overran_ = false;
}

}  // namespace cardble
