#include "tool/Commands.h"
#include "tool/Interruption.h"
#include "tool/RecordOptions.h"
#include "tool/RecordingCheck.h"
#include "tool/ScenarioError.h"
#include "tool/ScenarioRunner.h"

namespace cardble::tool {

namespace {

constexpr const char* kRunHelp =
    R"(usage: cardble run SCENARIO.json [--json] [--capture FILE] [--keep-going]
                 [--record FILE [--keep-card-data] [--redact-commands]]

Loads the scenario's devices into the simulated world, plays its host steps, prints every event
in the order it happened, and checks the scenario's expectations (an ordered subsequence of the
events). The keys of a scenario file are in docs/cardble-tool.md.

  --json          one JSON object per line, ending with a "result" object
  --capture FILE  write the air traffic to FILE as a btsnoop capture (Wireshark, tshark)
  --record FILE   record the session as a scenario file (card data redacted unless
                  --keep-card-data; commands kept unless --redact-commands)
  --keep-going    after a failed step go on from the next "open" or "note" step

Exit status: 0 when every step ran and every expectation held; 1 with a message naming the
first step or expectation that failed; 2 for a scenario file that cannot be used, with the file,
the place in it and what is wrong.
)";

int Run(Arguments& arguments, const Io& io) {
  RunOptions options;
  options.session = OutputOptions(arguments, io, true);
  options.keepGoing = arguments.Flag("--keep-going");
  WatchRecording(TakeRecordOptions(arguments, io.err), io, options.session.print.json);
  const auto files = arguments.Positionals();
  if (files.size() != 1) throw UsageError("run takes one scenario file");
  const InterruptionScope interruptible;
  try {
    const Scenario scenario = LoadScenarioFile(files.front());
    StartRecordedSession(scenario.timeScale);
    const RunResult result = RunScenario(scenario, options);
    return PrintResult(io, options.session.print.json, scenario.file, result,
                       scenario.expect.size());
  } catch (const ScenarioError& error) {
    return ReportUnusable(io, "run", error);
  }
}

}  // namespace

const Subcommand kRunCommand{Run, kRunHelp};

}  // namespace cardble::tool
