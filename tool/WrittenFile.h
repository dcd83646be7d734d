// The files a session writes besides its events: the capture (the tool's own) and the recording
// (the library's, written as each connection closes). One that could not be written fails the
// command: a "not_written" event, a line on stderr, and a failed result.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "tool/EventLog.h"

namespace cardble::tool {

// Whether a file another party writes was written since this object was made: afterwards it is
// a regular file and its modification time has moved (the recorder replaces it whole).
class WrittenFile {
 public:
  explicit WrittenFile(std::string path);

  const std::string& Path() const { return path_; }
  bool Written() const;

 private:
  std::string path_;
  std::optional<std::filesystem::file_time_type> before_;
};

// Emits "not_written" (file: what, path) and says so on err; returns the message.
std::string ReportNotWritten(EventLog& log, std::FILE* err, const std::string& what,
                             const std::string& path);

}  // namespace cardble::tool
