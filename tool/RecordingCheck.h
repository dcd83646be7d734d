// Whether the recording asked for with --record reached its file. The library says on stderr
// why a recording could not be written; the tool, as the host that asked, also exits with status 1
// then, saying so on err and, under --json, with a "recording_failed" event on out.
#pragma once

#include <optional>
#include <string>

#include "tool/Commands.h"

namespace cardble::tool {

// Called before the tool's first call into the library (its check must run after the library's
// last write of the file, as the process ends), with what TakeRecordOptions answered.
void WatchRecording(const std::optional<std::string>& path, const Io& io, bool json);

// The session is about to begin on a clock time_scale times the wall clock's: the replay is to run
// on that clock, and from now on the recording must be written (a file refused before the session
// began is reported as that alone).
void StartRecordedSession(double timeScale);

}  // namespace cardble::tool
