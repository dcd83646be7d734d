#include "readers/packet/FrameLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace cardble {

FrameLog& FrameLog::Instance() {
  static FrameLog log;
  return log;
}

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

void FrameLog::Gather(const unsigned char* bytes, std::int32_t count) {
  std::memcpy(frame_.data() + fill_, bytes, static_cast<std::size_t>(count));
  fill_ += count;
}

void FrameLog::EndFrame() {
  frame_[fill_] = '\n';
  frame_[fill_ + 1] = '\0';
  ++frameCount_;
  // Appended in binary: a text-mode file on Windows would turn every 0x0A of a frame into
  // 0x0D 0x0A, and the frames are logged raw.
  if (std::FILE* file = std::fopen(kFileName, "a+b")) {
    std::fwrite(frame_.data(), 1, static_cast<std::size_t>(fill_ + 1), file);
    if (fill_ != kExpectedFrameLength) ++dropCount_;
    std::fprintf(file, "Total : %d   Drop Frame : %d \n", frameCount_, dropCount_);
    std::fclose(file);
  }
  fill_ = 0;
}

}  // namespace cardble
