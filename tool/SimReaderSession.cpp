// scan and open in the simulated build: over the world --world, CARDBLE_WORLD or the demo gives.
#include <cstdlib>

#include "tool/Commands.h"
#include "tool/DemoScenario.h"
#include "tool/RecordingCheck.h"
#include "tool/Session.h"

namespace cardble::tool {

Scenario ChosenWorld(const std::optional<std::string>& worldFile) {
  if (worldFile) return LoadScenarioFile(*worldFile);
  if (const char* fromEnvironment = std::getenv("CARDBLE_WORLD");
      fromEnvironment && *fromEnvironment)
    return LoadScenarioFile(fromEnvironment);
  return ParseScenario(DemoScenarioText(), kDemoScenarioName);
}

std::unique_ptr<ReaderSession> OpenReaderSession(const std::optional<std::string>& worldFile,
                                                 bool autoReceive, const SessionOptions& options) {
  Scenario world = ChosenWorld(worldFile);
  world.autoReceive = autoReceive;
  StartRecordedSession(world.timeScale);
  return std::make_unique<Session>(world, options);
}

}  // namespace cardble::tool
