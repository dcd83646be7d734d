// The one record, for the whole library, in which RFduino frames are gathered and counted: every
// RFDuino connection feeds it, and opening or closing a connection does not reset it. A frame is
// a run of 20-byte notifications ended by the first notification of another length (whose bytes
// belong to it); each ended frame is appended to "RFDUINO.log" in the current directory, followed
// by the running counts "Total : <frames>   Drop Frame : <frames not 883 bytes long> ". The file
// is written through the platform (AppendToFile), so the same code logs on every platform.
//
// The library's state (boundary/LibraryState) owns the record; the readers reach it through
// TheFrameLog().
//
// Threads: the handlers of several connections may call Take at the same time, on the platform's
// notification threads; one lock keeps the record whole.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "base/LibraryMutex.h"

namespace cardble {

class FrameLog {
 public:
  static constexpr std::int32_t kContinuationLength = 20;
  static constexpr std::int32_t kExpectedFrameLength = 883;
  static constexpr std::int32_t kFrameSize = 4096;
  static constexpr const char* kFileName = "RFDUINO.log";

  FrameLog() = default;
  FrameLog(const FrameLog&) = delete;
  FrameLog& operator=(const FrameLog&) = delete;

  // Gathers one notification. A frame that outgrows the buffer (its newline and a zero byte must
  // still fit) is written out the moment the buffer is full, counted as a frame and, its length
  // not being 883, as a drop; gathering then starts afresh with the bytes that follow.
  void Take(const unsigned char* bytes, std::int32_t length);

  // Back to the state of a freshly loaded library: no frame begun, both counts 0.
  void Reset();

 private:
  static constexpr std::int32_t kFrameCapacity = kFrameSize - 2;

  void Gather(const unsigned char* bytes, std::int32_t count);
  // Writes the frame gathered so far with its count line; the frame is counted even when the log
  // cannot be written, its drop only when it is.
  void EndFrame();

  LibraryMutex lock_;
  std::array<unsigned char, kFrameSize> frame_{};
  std::int32_t fill_ = 0;
  std::int32_t frameCount_ = 0;
  std::int32_t dropCount_ = 0;
};

// The frame log of the loaded library.
FrameLog& TheFrameLog();

}  // namespace cardble
