#include "readers/packet/FrameLog.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "seam/Platform.h"

namespace cardble {

void FrameLog::Take(const unsigned char* bytes, std::int32_t length) {
  if (bytes == nullptr || length < 0) return;
  std::lock_guard hold(lock_);
  const bool endsFrame = length != kContinuationLength;
  while (length > 0) {
    const std::int32_t count = std::min(length, kFrameCapacity - fill_);
    Gather(bytes, count);
    bytes += count;
    length -= count;
    if (fill_ == kFrameCapacity) {
      EndFrame();
      // The notification's last byte filled the buffer: its frame is out already.
      if (length == 0) return;
    }
  }
  if (endsFrame) EndFrame();
}

void FrameLog::Reset() {
  std::lock_guard hold(lock_);
  frame_.fill(0);
  fill_ = 0;
  frameCount_ = 0;
  dropCount_ = 0;
}

void FrameLog::Gather(const unsigned char* bytes, std::int32_t count) {
  std::memcpy(frame_.data() + fill_, bytes, static_cast<std::size_t>(count));
  fill_ += count;
}

void FrameLog::EndFrame() {
  frame_[fill_] = '\n';
  ++frameCount_;
  const std::int32_t drops = dropCount_ + (fill_ != kExpectedFrameLength ? 1 : 0);
  // One append of the frame, raw, and its count line: the platform writes bytes as they are, so
  // no 0x0A of a frame turns into 0x0D 0x0A on Windows.
  std::string entry(reinterpret_cast<const char*>(frame_.data()),
                    static_cast<std::size_t>(fill_ + 1));
  entry +=
      "Total : " + std::to_string(frameCount_) + "   Drop Frame : " + std::to_string(drops) + " \n";
  if (SeamPlatform().AppendToFile(kFileName, entry.data(), entry.size())) dropCount_ = drops;
  fill_ = 0;
}

}  // namespace cardble
