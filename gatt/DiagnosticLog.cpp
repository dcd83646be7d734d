#include "gatt/DiagnosticLog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "gatt/EnvironmentVariable.h"
#include "gatt/Platform.h"

namespace cardble {
namespace {

constexpr const char* kLogVariable = "CARDBLE_LOG";
constexpr const char* kLevelVariable = "CARDBLE_LOG_LEVEL";
constexpr const char* kLevelNames[] = {"off", "error", "info", "debug"};

// The destination and the lock that keeps lines whole when several threads write.
struct Sink {
  std::mutex mutex;
  std::FILE* file = nullptr;  // stderr, or a file kept open for the life of the process
  bool ownsFile = false;
};

Sink& TheSink() {
  static Sink* const sink = new Sink;  // never destroyed: threads may log while the process ends
  return *sink;
}

LogLevel ParseLevel(const char* text) {
  for (int level = 1; level <= static_cast<int>(LogLevel::kDebug); ++level)
    if (std::strcmp(text, kLevelNames[level]) == 0) return static_cast<LogLevel>(level);
  return LogLevel::kInfo;
}

// A file that cannot be opened is said so, once, and the log goes to stderr instead.
std::FILE* OpenDestination(const char* where, bool* owned) {
  *owned = false;
  if (std::strcmp(where, "stderr") == 0) return stderr;
  if (std::FILE* file = std::fopen(where, "a")) {
    *owned = true;
    return file;
  }
  std::fprintf(stderr, "cardble: CARDBLE_LOG file %s cannot be opened (%s); logging to stderr\n",
               where, std::strerror(errno));
  return stderr;
}

}  // namespace

void ReadDiagnosticLogSettings() {
  const std::optional<std::string> where = ReadEnvironmentVariable(SeamPlatform(), kLogVariable);
  const std::optional<std::string> levelText =
      where ? ReadEnvironmentVariable(SeamPlatform(), kLevelVariable) : std::nullopt;
  Sink& sink = TheSink();
  std::lock_guard lock(sink.mutex);
  if (sink.ownsFile) std::fclose(sink.file);
  sink.file = nullptr;
  sink.ownsFile = false;
  LogLevel level = LogLevel::kOff;
  if (where) {
    sink.file = OpenDestination(where->c_str(), &sink.ownsFile);
    level = levelText ? ParseLevel(levelText->c_str()) : LogLevel::kInfo;
  }
  diagnostics::level.store(static_cast<int>(level), std::memory_order_relaxed);
}

void LogLine(LogLevel level, const char* format, ...) {
  // The first site reads the settings; thread-safe static initialisation makes it once.
  static const bool settingsRead = (ReadDiagnosticLogSettings(), true);
  (void)settingsRead;
  if (!LogEnabled(level)) return;
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  const std::uint32_t now = SeamPlatform().GetTickCount();
  Sink& sink = TheSink();
  std::lock_guard lock(sink.mutex);
  if (sink.file == nullptr) return;
  std::fprintf(sink.file, "cardble [%u ms] %s: %s\n", static_cast<unsigned>(now),
               kLevelNames[static_cast<int>(level)], text);
  std::fflush(sink.file);
}

void LogPlatformAnswer(const char* operation, std::int32_t answer) {
  if (answer != 0)
    CARDBLE_LOG(LogLevel::kError, "%s answered 0x%08X", operation, static_cast<unsigned>(answer));
}

}  // namespace cardble
