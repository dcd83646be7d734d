#include "tool/RecordOptions.h"

#include <cstdlib>

namespace cardble::tool {
namespace {

// The recorder inside the library is switched on from the environment, as a host's would be.
void SetVariable(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value);
#else
  ::setenv(name, value, 1);
#endif
}

}  // namespace

std::optional<std::string> TakeRecordOptions(Arguments& arguments, std::FILE* err) {
  const std::optional<std::string> path = arguments.FileName("--record");
  const bool keep = arguments.Flag("--keep-card-data");
  const bool redactCommands = arguments.Flag("--redact-commands");
  if (!path) {
    if (keep || redactCommands)
      throw UsageError("--keep-card-data and --redact-commands go with --record FILE");
    return std::nullopt;
  }
  SetVariable("CARDBLE_RECORD", path->c_str());
  if (keep) {
    SetVariable("CARDBLE_RECORD_CARD_DATA", "keep");
    std::fprintf(err, "cardble: recording to %s keeps card data as it came\n", path->c_str());
  }
  if (redactCommands) SetVariable("CARDBLE_RECORD_COMMANDS", "redact");
  return path;
}

void SetRecordingTimeScale(double timeScale) {
  char text[32];
  // %g keeps six significant digits and drops trailing zeros, so 1 is written as 1 and 0.25 as
  // 0.25.
  std::snprintf(text, sizeof text, "%g", timeScale);
  SetVariable("CARDBLE_RECORD_TIME_SCALE", text);
}

}  // namespace cardble::tool
