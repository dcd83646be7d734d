#include "tool/RecordOptions.h"

#include <cstdlib>
#include <string>

namespace cardble::tool {

void TakeRecordOptions(Arguments& arguments, std::FILE* err) {
  const std::optional<std::string> path = arguments.Value("--record");
  const bool keep = arguments.Flag("--keep-card-data");
  const bool redactCommands = arguments.Flag("--redact-commands");
  if (!path) {
    if (keep || redactCommands)
      throw UsageError("--keep-card-data and --redact-commands go with --record FILE");
    return;
  }
  setenv("CARDBLE_RECORD", path->c_str(), 1);
  if (keep) {
    setenv("CARDBLE_RECORD_CARD_DATA", "keep", 1);
    std::fprintf(err, "cardble: recording to %s keeps card data as it came\n", path->c_str());
  }
  if (redactCommands) setenv("CARDBLE_RECORD_COMMANDS", "redact", 1);
}

void SetRecordingTimeScale(double timeScale) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", timeScale);
  setenv("CARDBLE_RECORD_TIME_SCALE", text, 1);
}

}  // namespace cardble::tool
