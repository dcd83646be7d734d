#include <cstdlib>

#include "platform/sim/SimWorld.h"
#include "tool/Commands.h"
#include "tool/DemoScenario.h"
#include "tool/ScenarioRunner.h"
#include "tool/Session.h"

namespace cardble::tool {

Scenario ChosenWorld(const std::optional<std::string>& worldFile) {
  if (worldFile) return LoadScenarioFile(*worldFile);
  if (const char* fromEnvironment = std::getenv("CARDBLE_WORLD");
      fromEnvironment && *fromEnvironment)
    return LoadScenarioFile(fromEnvironment);
  return ParseScenario(DemoScenarioText(), kDemoScenarioName);
}

int ReportUnusable(const Io& io, const std::string& command, const std::exception& error) {
  std::fprintf(io.err, "cardble %s: %s\n", command.c_str(), error.what());
  return kExitUnusable;
}

}  // namespace cardble::tool

namespace cardble::tool {

int PrintResult(const Io& io, bool json, const std::string& label, const RunResult& result,
                std::size_t expectations) {
  const sim::SimWorld& world = sim::SimWorld::Instance();
  const char* const clock = world.VirtualTime() ? "virtual" : "wall";
  if (json) {
    Json line = {{"event", "result"},
                 {"passed", result.passed},
                 {"message", result.message},
                 {"time_ms", world.Now()},
                 {"clock", clock}};
    std::fprintf(io.out, "%s\n", line.dump().c_str());
  } else if (result.passed) {
    std::fprintf(io.out, "PASS %s: %zu expectation(s) held (%s clock)\n", label.c_str(),
                 expectations, clock);
  } else {
    std::fprintf(io.out, "FAIL %s: %s (%s clock)\n", label.c_str(), result.message.c_str(), clock);
  }
  std::fflush(io.out);
  return result.passed ? kExitOk : kExitFailed;
}

}  // namespace cardble::tool

namespace cardble::tool {

SessionOptions OutputOptions(Arguments& arguments, const Io& io, bool takesCapture) {
  SessionOptions options;
  options.out = io.out;
  options.err = io.err;
  options.print.json = arguments.Flag("--json");
  if (takesCapture) options.capturePath = arguments.FileName("--capture").value_or("");
  return options;
}

}  // namespace cardble::tool
