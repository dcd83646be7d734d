// Which platform the library's code calls: the build's own, or the recorder decorating it.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/EnvironmentVariable.h"
#include "record/RecordingPlatform.h"
#include "record/TimeScaleNumber.h"

namespace cardble {
namespace {

record::RecordingPlatform* recorder = nullptr;
// The recorder refused its file while the platform was being chosen, and has not said so yet.
std::atomic<bool> startFailureUntold{false};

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
  const std::optional<std::string> path = ReadEnvironmentVariable(platform, "CARDBLE_RECORD");
  if (!path) return platform;
  record::RecordingSettings settings;
  settings.path = *path;
  settings.keepCardData = ReadEnvironmentVariable(platform, "CARDBLE_RECORD_CARD_DATA") == "keep";
  settings.redactCommands =
      ReadEnvironmentVariable(platform, "CARDBLE_RECORD_COMMANDS") == "redact";
  if (const auto scale = ReadEnvironmentVariable(platform, "CARDBLE_RECORD_TIME_SCALE")) {
    settings.timeScale = record::TimeScaleNumber(*scale);
    // The session is still recorded, without a time scale: losing it to a typo would be worse.
    if (!settings.timeScale)
      std::fprintf(
          stderr, "cardble: CARDBLE_RECORD_TIME_SCALE \"%s\" %s: the recording has no time_scale\n",
          scale->c_str(), record::kTimeScaleRule);
  }
  // Never destroyed: platform threads may still call it while the process ends.
  const bool redacting = !settings.keepCardData;
  recorder = new record::RecordingPlatform(platform, std::move(settings));
  startFailureUntold = recorder->HasStartFailure();
  if (redacting) InstallFramingObserver(recorder);
  std::atexit(WriteAtExit);
  return *recorder;
}

}  // namespace

Platform& SeamPlatform() {
  static Platform& chosen = ChoosePlatform();
  // Told here, after the choice: saying it logs, and the log comes back through here.
  if (startFailureUntold.load(std::memory_order_relaxed) && startFailureUntold.exchange(false))
    recorder->SayStartFailure();
  return chosen;
}

namespace record {

SessionRecorder* ActiveRecorder() {
  SeamPlatform();
  return recorder;
}

}  // namespace record
}  // namespace cardble
