// What scan and open drive: the host with its event log and printer, and the readers' side of
// the platform the library was built for (the simulated world, or the readers the system knows).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tool/SessionOptions.h"
#include "tool/ToolHost.h"

namespace cardble::tool {

class ReaderSession {
 public:
  virtual ~ReaderSession() = default;

  virtual ToolHost& Host() = 0;
  // The readers' own activity begins once a connection is open: a world's scripted events.
  virtual void StartDevices() {}
  // Sleeps for milliseconds of the session's clock, or less when stop() turns true or the
  // session is interrupted (Interruption.h).
  virtual void Sleep(std::uint32_t milliseconds, const std::function<bool()>& stop) = 0;
  // Once the connection is closed: when the capture could not be written whole, a
  // "capture_failed" event and a line on err; the message then.
  virtual std::optional<std::string> CheckCapture() = 0;
};

// The readers scan and open look at. worldFile is --world (a world or scenario file; only a build
// with the simulated world has one); autoReceive is --receive. Throws UsageError for options
// this build cannot honour and ScenarioError for a world that cannot be loaded. Defined by
// each build: SimReaderSession.cpp or PlatformReaderSession.cpp.
std::unique_ptr<ReaderSession> OpenReaderSession(const std::optional<std::string>& worldFile,
                                                 bool autoReceive, const SessionOptions& options);

}  // namespace cardble::tool
