#include "tool/RecordingCheck.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "tool/Event.h"
#include "tool/RecordOptions.h"

namespace cardble::tool {
namespace {

// The library replaces the file by renaming a new one over it at every close and as the process
// ends, so a recording was written when a regular file is there that was not there before, or was
// last modified at another time. (A later write that failed after an earlier one succeeded is
// said by the library alone.)
using Stamp = std::optional<std::filesystem::file_time_type>;

Stamp StampOf(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) return {};
  const auto time = std::filesystem::last_write_time(path, error);
  if (error) return {};
  return time;
}

struct Watch {
  std::string path;
  Stamp before;
  Io io;
  bool json = false;
  bool expected = false;
};
Watch watch;

void CheckRecordingAtExit() {
  if (!watch.expected) return;
  const Stamp after = StampOf(watch.path);
  if (after && after != watch.before) return;
  std::fprintf(watch.io.err, "cardble: the recording %s was not written\n", watch.path.c_str());
  if (watch.json) {
    const Json event = {{"event", "recording_failed"}, {"file", watch.path}};
    std::fprintf(watch.io.out, "%s\n", event.dump().c_str());
  }
  std::fflush(nullptr);
  // Within an exit handler the status can only be changed by ending here.
  std::_Exit(kExitFailed);
}

}  // namespace

void WatchRecording(const std::optional<std::string>& path, const Io& io, bool json) {
  if (!path) return;
  watch = Watch{*path, StampOf(*path), io, json, false};
  std::atexit(CheckRecordingAtExit);
}

void StartRecordedSession(double timeScale) {
  SetRecordingTimeScale(timeScale);
  watch.expected = !watch.path.empty();
}

}  // namespace cardble::tool
