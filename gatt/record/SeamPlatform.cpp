// Which platform the library's code calls: the build's own, or the recorder decorating it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gatt/record/RecordingPlatform.h"

namespace cardble {
namespace {

std::optional<std::string> Variable(Platform& platform, const char* name) {
  char value[1024];
  const std::uint32_t length = platform.GetEnvironmentVariable(name, value, sizeof value);
  if (length == 0 || length >= sizeof value) return std::nullopt;
  return std::string(value, length);
}

// A time scale is a plain positive number; anything else is not passed on to the file.
bool IsPlainNumber(const std::string& text) {
  if (text.empty() || text.size() > 8) return false;
  for (const char c : text)
    if ((c < '0' || c > '9') && c != '.') return false;
  return true;
}

record::RecordingPlatform* recorder = nullptr;

// Registered from inside the library: in a Windows DLL it runs as the DLL is unloaded, at the
// process's end after every other thread was stopped (see WriteRecordingAtExit). No exception
// leaves it, as none may leave an exit handler.
void WriteAtExit() {
  if (recorder == nullptr) return;
  try {
    recorder->WriteRecordingAtExit();
  } catch (...) {
    std::fputs("cardble: CARDBLE_RECORD file not written as the process ended\n", stderr);
  }
}

Platform& ChoosePlatform() {
  Platform& platform = ThePlatform();
  const std::optional<std::string> path = Variable(platform, "CARDBLE_RECORD");
  if (!path) return platform;
  record::RecordingSettings settings;
  settings.path = *path;
  settings.keepCardData = Variable(platform, "CARDBLE_RECORD_CARD_DATA") == "keep";
  settings.redactCommands = Variable(platform, "CARDBLE_RECORD_COMMANDS") == "redact";
  if (const auto scale = Variable(platform, "CARDBLE_RECORD_TIME_SCALE");
      scale && IsPlainNumber(*scale))
    settings.timeScale = *scale;
  // Never destroyed: platform threads may still call it while the process ends.
  const bool redacting = !settings.keepCardData;
  recorder = new record::RecordingPlatform(platform, std::move(settings));
  if (redacting) InstallFramingObserver(recorder);
  std::atexit(WriteAtExit);
  return *recorder;
}

}  // namespace

Platform& SeamPlatform() {
  static Platform& chosen = ChoosePlatform();
  return chosen;
}

namespace record {

SessionRecorder* ActiveRecorder() {
  SeamPlatform();
  return recorder;
}

}  // namespace record
}  // namespace cardble
