#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/sim/SimWorld.h"
#include "tool/Commands.h"
#include "tool/DemoScenario.h"
#include "tool/ScenarioError.h"
#include "tool/ScenarioRunner.h"

namespace cardble::tool {

namespace {

constexpr const char* kDemoHelp = R"(usage: cardble demo [--verbose] [--json] [--capture FILE]

Runs the built-in world (examples/demo.json): one simulated reader of every family - TorvexB,
TorvexC, TorvexBWriteBack, TorvexCWriteBack in block mode and in pack mode, OstrandOverGatt,
BrevanOverGatt and RFDuino. The host scans, opens each reader in turn, sends it a command and
reads the answer, has it read a card, prints what it receives (a hex dump with ASCII beside it)
and closes it. The RFDuino reader's frames go to RFDUINO.log in the current directory.

  --verbose       also print what the simulated devices see (writes, reads, notifications)
  --json          one JSON object per line
  --capture FILE  write the air traffic to FILE as a btsnoop capture (Wireshark, tshark)

Exit status: 0 when every reader did what the demo expects of it, 1 otherwise.
)";

constexpr const char* kFrameLog = "RFDUINO.log";

// The log holds raw frames between its count lines; the last count line says it all.
std::string LastCountLine(const std::filesystem::path& log) {
  // Binary mode keeps the raw frame bytes unchanged. A log that cannot be read leaves the text
  // empty, and the result is then "".
  std::ifstream file(log, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  const std::string content = text.str();
  // The search runs from the end because frame bytes can hold newlines themselves, which makes
  // reading line by line unreliable. For "Total : 1\n...Total : 2\n..." it returns "Total : 2"; a
  // last count line without a newline is taken up to the end of the file.
  const std::size_t start = content.rfind("Total : ");
  if (start == std::string::npos) return "";
  const std::size_t end = content.find('\n', start);
  return content.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Resolved against the current directory on each call, so the directory must stay the same between
// the measurements before and after the run. The error_code form reports failure with an empty
// path, not an exception.
std::filesystem::path FrameLogPath() {
  std::error_code ignored;
  return std::filesystem::absolute(kFrameLog, ignored);
}

// The frame log's size, -1 when there is none.
std::intmax_t FrameLogSize() {
  std::error_code error;
  const auto size = std::filesystem::file_size(FrameLogPath(), error);
  // -1 lies below every real size, so a log that first appears during the run compares as grown.
  return error ? -1 : static_cast<std::intmax_t>(size);
}

// Why the library could not append to the frame log, as opening it for appending tells.
std::string WhyNotWritable(const std::filesystem::path& log) {
  errno = 0;
  if (std::ofstream(log, std::ios::binary | std::ios::app))
    return "the library wrote nothing to it";
  return errno != 0 ? std::strerror(errno) : "it cannot be opened for appending";
}

// The demo's RFDuino reader appends to the frame log; sizeBefore tells whether it could.
void PrintFrameLog(const Io& io, bool json, std::intmax_t sizeBefore) {
  const auto log = FrameLogPath();
  const bool written = FrameLogSize() > sizeBefore;
  const std::string counts = written ? LastCountLine(log) : "";
  const std::string problem = written ? "" : WhyNotWritable(log);
  if (json) {
    Json line = {{"event", "frame_log"}, {"path", log.string()}, {"written", written}};
    if (written)
      line["counts"] = counts;
    else
      line["error"] = problem;
    line["time_ms"] = sim::SimWorld::Instance().Now();
    std::fprintf(io.out, "%s\n", line.dump().c_str());
  } else if (!written) {
    std::fprintf(io.out, "== RFDuino frames could not be written to %s: %s\n", log.string().c_str(),
                 problem.c_str());
  } else {
    std::fprintf(io.out, "== RFDuino frames were appended to %s%s%s\n", log.string().c_str(),
                 counts.empty() ? "" : "; its last line: ", counts.c_str());
  }
}

int Demo(Arguments& arguments, const Io& io) {
  RunOptions options;
  options.session = OutputOptions(arguments, io, true);
  // hostOnly makes the printer drop the device-side events, so --verbose is its opposite.
  options.session.print.hostOnly = !arguments.Flag("--verbose");
  options.keepGoing = true;
  // Thrown outside the try block so that it reaches Main, which adds the hint to the subcommand's
  // help.
  if (!arguments.Positionals().empty()) throw UsageError("demo takes no arguments");
  try {
    const Scenario scenario = ParseScenario(DemoScenarioText(), kDemoScenarioName);
    // The description is plain text and would break the rule of one JSON object per line, so it is
    // left out with --json.
    if (!options.session.print.json && !scenario.description.empty())
      std::fprintf(io.out, "%s\n\n", scenario.description.c_str());
    const std::intmax_t frameLogSize = FrameLogSize();
    const RunResult result = RunScenario(scenario, options);
    PrintFrameLog(io, options.session.print.json, frameLogSize);
    return PrintResult(io, options.session.print.json, "demo", result, scenario.expect.size());
  } catch (const ScenarioError& error) {
    return ReportUnusable(io, "demo", error);
  }
}

}  // namespace

const Subcommand kDemoCommand{Demo, kDemoHelp};

}  // namespace cardble::tool
