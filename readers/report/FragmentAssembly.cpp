#include "readers/report/FragmentAssembly.h"

#include <algorithm>

#include "gatt/FramingObserver.h"

namespace cardble {

void FragmentAssembly::Place(std::uint8_t sequence, const unsigned char* payload,
                             std::size_t length) {
  const std::size_t start = sequence * kStride;
  if (length == 0 || start > kCapacity || length > kCapacity - start) return;
  std::copy_n(payload, length, buffer_.begin() + start);
  MarkCopied(payload, buffer_.data() + start, length);
  extent_ = std::max(extent_, start + length);
}

void FragmentAssembly::Clear() {
  std::fill_n(buffer_.begin(), extent_, 0);
  MarkForgotten(buffer_.data(), extent_);
  extent_ = 0;
}

}  // namespace cardble
