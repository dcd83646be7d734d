// The library's diagnostics log, for a developer finding out why a reader does not open or what
// the platform answered. Off unless the environment asks for it:
//   CARDBLE_LOG=stderr         lines to the standard error stream
//   CARDBLE_LOG=<path>         lines appended to that file, which must be a regular file (a FIFO
//                              or a device is refused, said on stderr, and stderr used instead)
//   CARDBLE_LOG_LEVEL=error    why OpenConnection answered null, platform answers that are not
//                              success, subscriptions given up
//   CARDBLE_LOG_LEVEL=info     (the default) also every retry, disconnect and listener event
//   CARDBLE_LOG_LEVEL=debug    also every status event and message handed to the host
//   CARDBLE_LOG_LEVEL=off      nothing. Levels are read in any case; another is said on stderr.
// It never writes card data or the bytes of a command or response: lengths and kinds only.
// Switched off, a log site costs one relaxed atomic load.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace cardble {

enum class LogLevel : int { kOff = 0, kError = 1, kInfo = 2, kDebug = 3 };

namespace diagnostics {
// Until the environment is read the level is the highest, so that the first site reads it.
inline std::atomic<int> level{0x7fffffff};
}  // namespace diagnostics

inline bool LogEnabled(LogLevel level) {
  return diagnostics::level.load(std::memory_order_relaxed) >= static_cast<int>(level);
}

// Reads CARDBLE_LOG and CARDBLE_LOG_LEVEL through the platform; done by the first log site, and
// again whenever called (tests change the environment).
void ReadDiagnosticLogSettings();

// One line, printf-style; written only when level is enabled. Never throws.
void LogLine(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A platform answer that is not success, with the operation that gave it.
void LogPlatformAnswer(const char* operation, std::int32_t answer);

// The platform's words for why the calling thread's last failed call failed, as ": <cause>" to end
// a log line; empty when it has none.
std::string LastErrorCauseSuffix();

}  // namespace cardble

// The arguments are evaluated only when the line will be written.
#define CARDBLE_LOG(level, ...)                                               \
  do {                                                                        \
    if (::cardble::LogEnabled(level)) ::cardble::LogLine(level, __VA_ARGS__); \
  } while (0)
