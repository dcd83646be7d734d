#include "tool/WrittenFile.h"

namespace cardble::tool {

namespace {

std::optional<std::filesystem::file_time_type> ModificationTime(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  const auto time = std::filesystem::last_write_time(path, error);
  if (error) return std::nullopt;
  return time;
}

}  // namespace

WrittenFile::WrittenFile(std::string path)
    : path_(std::move(path)), before_(ModificationTime(path_)) {}

bool WrittenFile::Written() const {
  const auto now = ModificationTime(path_);
  return now && (!before_ || *now != *before_);
}

std::string ReportNotWritten(EventLog& log, std::FILE* err, const std::string& what,
                             const std::string& path) {
  const std::string message = "the " + what + " " + path + " could not be written";
  log.Emit(Event("not_written").Set("file", what).Set("path", path));
  std::fprintf(err, "cardble: %s\n", message.c_str());
  std::fflush(err);
  return message;
}

}  // namespace cardble::tool
