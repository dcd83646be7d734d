#include "base/DiagnosticLog.h"

#include <cardble/version.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "base/EnvironmentVariable.h"
#include "base/LibraryMutex.h"
#include "seam/Platform.h"

namespace cardble {
namespace {

constexpr const char* kLogVariable = "CARDBLE_LOG";
constexpr const char* kLevelVariable = "CARDBLE_LOG_LEVEL";
constexpr const char* kLevelNames[] = {"off", "error", "info", "debug"};

// The destination and the lock that keeps lines whole when several threads write.
struct Sink {
  LibraryMutex mutex;
  std::FILE* file = nullptr;  // stderr, or a file kept open for the life of the process
  bool ownsFile = false;
};

Sink& TheSink() {
  static Sink* const sink = new Sink;  // never destroyed: threads may log while the process ends
  return *sink;
}

bool SameLetters(const char* text, const char* name) {
  for (; *text && *name; ++text, ++name)
    if (std::tolower(static_cast<unsigned char>(*text)) != *name) return false;
  return *text == *name;
}

// Any case; a level that is none of the names is said so and read as the default.
LogLevel ParseLevel(const char* text) {
  for (int level = 0; level <= static_cast<int>(LogLevel::kDebug); ++level)
    if (SameLetters(text, kLevelNames[level])) return static_cast<LogLevel>(level);
  std::fprintf(stderr,
               "cardble: CARDBLE_LOG_LEVEL \"%s\" is not off, error, info or debug; logging at "
               "info\n",
               text);
  return LogLevel::kInfo;
}

#if defined(_WIN32)
bool IsOtherThanRegularFile(const char* where) {
  struct _stat64 status;
  return _stat64(where, &status) == 0 && (status.st_mode & _S_IFMT) != _S_IFREG;
}

bool IsRegularFile(std::FILE* file) {
  struct _stat64 status;
  return _fstat64(_fileno(file), &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
}

std::FILE* OpenForAppending(const char* where) { return std::fopen(where, "a"); }
#else
bool IsOtherThanRegularFile(const char* where) {
  struct stat status;
  return ::stat(where, &status) == 0 && !S_ISREG(status.st_mode);
}

bool IsRegularFile(std::FILE* file) {
  struct stat status;
  return ::fstat(::fileno(file), &status) == 0 && S_ISREG(status.st_mode);
}

// Without O_NONBLOCK, opening a FIFO that nobody reads would wait for a reader for ever; a regular
// file opens the same either way, and its writes are made blocking again.
std::FILE* OpenForAppending(const char* where) {
  const int descriptor =
      ::open(where, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (descriptor < 0) return nullptr;
  std::FILE* file =
      ::fcntl(descriptor, F_SETFL, O_APPEND) == 0 ? ::fdopen(descriptor, "a") : nullptr;
  if (file == nullptr) ::close(descriptor);
  return file;
}
#endif

// Only a regular file is written to: a FIFO, a terminal or a device could block the host at a
// log line. What cannot be used is said so, once, and the log goes to stderr instead.
std::FILE* OpenDestination(const char* where, bool* owned) {
  *owned = false;
  if (std::strcmp(where, "stderr") == 0) return stderr;
  bool regular = !IsOtherThanRegularFile(where);
  std::FILE* file = regular ? OpenForAppending(where) : nullptr;
  const int openError = errno;
  if (file != nullptr) {
    regular = IsRegularFile(file);
    if (regular) {
      *owned = true;
      return file;
    }
    std::fclose(file);
  }
  if (!regular)
    std::fprintf(stderr, "cardble: CARDBLE_LOG %s is not a regular file; logging to stderr\n",
                 where);
  else
    std::fprintf(stderr, "cardble: CARDBLE_LOG file %s cannot be opened (%s); logging to stderr\n",
                 where, std::strerror(openError));
  return stderr;
}

}  // namespace

void ReadDiagnosticLogSettings() {
  const std::uint32_t now = SeamPlatform().GetTickCount();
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
  // The first line says which library wrote the log: a host developer's report then says it too.
  // Not on a terminal's stream at error only, where a tool shows the errors as they come.
  if (sink.file != nullptr &&
      (sink.ownsFile ? level != LogLevel::kOff : level >= LogLevel::kInfo)) {
    std::fprintf(sink.file, "cardble [%u ms] log: cardble %s on the %s platform, logging at %s\n",
                 static_cast<unsigned>(now), CARDBLE_VERSION_STRING, CARDBLE_PLATFORM_NAME,
                 kLevelNames[static_cast<int>(level)]);
    std::fflush(sink.file);
  }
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

std::string LastErrorCauseSuffix() {
  const std::string cause = SeamPlatform().LastErrorCause();
  return cause.empty() ? cause : ": " + cause;
}

}  // namespace cardble
