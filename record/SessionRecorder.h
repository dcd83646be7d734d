// The session recorder: switched on from outside the program, like the diagnostics log, by
//   CARDBLE_RECORD=<path>               record the session into that scenario file
//   CARDBLE_RECORD_CARD_DATA=keep       keep card data as it came (default: redacted)
//   CARDBLE_RECORD_COMMANDS=redact      also replace the bytes of the host's commands
//   CARDBLE_RECORD_TIME_SCALE=<n>       the time_scale the replay should run at (the clock the
//                                       session ran on, when it was not the wall clock)
// read through the platform's kernel half when the library first reaches the platform.
//
// The device side is recorded by RecordingPlatform, which decorates the platform's device half;
// the host side (the steps the host took and what the library handed it) by the calls below, made
// by the host boundary (hostabi/HostBoundary.h) around every export, slot and call out to the host.
// The session goes to a journal beside the file as it comes (RecordingPlatform.h); the file is
// rewritten whole from it, through a temporary file and a rename, whenever a connection is
// destroyed and when the process ends, so it is complete or not there.
#pragma once

#include <cstdint>

namespace cardble {
class Platform;
}

namespace cardble::record {

class SessionRecorder;

// The recorder of this process, null when no recording was asked for.
SessionRecorder* ActiveRecorder();

class SessionRecorder {
 public:
  virtual ~SessionRecorder() = default;

  // The platform's time, for the start of a host step.
  virtual std::uint32_t Now() = 0;

  // A host may hold several connections at once: each step and event on one names it by the
  // object the host was handed (null for an open that failed), an identity only, never reached.
  virtual void Enumerated(std::uint32_t started, std::int32_t count) = 0;
  virtual void GlobalFlagSet(std::uint32_t started, std::int32_t value) = 0;
  virtual void Opened(std::uint32_t started, const char* name, const void* connection) = 0;
  virtual void Sent(std::uint32_t started, const void* connection, const unsigned char* data,
                    std::int32_t length) = 0;
  virtual void Received(std::uint32_t started, const void* connection, std::int32_t capacity,
                        std::int32_t result, const unsigned char* data, std::int32_t length) = 0;
  virtual void Closed(std::uint32_t started, const void* connection) = 0;

  // cardData: a message of the card's (or a response's), not a status event.
  virtual void Delivered(const void* connection, const unsigned char* data, std::int32_t length,
                         bool cardData) = 0;
  virtual void Reported(const void* connection, std::int32_t code, const char* text) = 0;
  virtual void Disconnected(const void* connection, const char* name) = 0;
};

// Marks the calling thread while it lives; Inside() tells whether the thread is marked.
template <class Tag>
class ThreadMark {
 public:
  ThreadMark() { ++Depth(); }
  ~ThreadMark() { --Depth(); }
  ThreadMark(const ThreadMark&) = delete;
  ThreadMark& operator=(const ThreadMark&) = delete;
  static bool Inside() { return Depth() > 0; }

 private:
  // In a function, not a static data member, for the Windows builds' PDB: see
  // cmake/mingw-w64-common.cmake.
  static int& Depth() {
    thread_local int depth = 0;
    return depth;
  }
};

// The thread runs the host's data callback: a Receive the host makes from inside it is told apart
// from one among its own steps.
using DataCallbackScope = ThreadMark<struct DataCallbackTag>;

}  // namespace cardble::record
