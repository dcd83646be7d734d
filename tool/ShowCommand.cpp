#include <fstream>

#include "tool/Commands.h"
#include "tool/ScenarioError.h"
#include "tool/ScenarioRunner.h"
#include "tool/SessionPicture.h"

namespace cardble::tool {

namespace {

constexpr const char* kShowHelp =
    R"(usage: cardble show FILE --html OUT.html

Replays a recording or a scenario on the simulated world's virtual clock, printing nothing, and
writes a picture of the session to OUT.html: one self-contained page (no script, nothing fetched)
with a time axis, a lane for the host and one per characteristic, every read, write,
notification and descriptor write with its length (and bytes, in its tooltip, where the file
keeps them), every host step and callback, each message from its first value to its delivery or
failure, and faults and time-outs marked. Open it in any browser.

Exit status: 0 when the page was written (whether the replay's expectations held or not, which
the page says); 1 when it could not be written; 2 for a file that cannot be used.
)";

bool WritePage(const std::string& path, const std::string& page) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << page;
  out.close();
  return !out.fail();
}

int Show(Arguments& arguments, const Io& io) {
  const auto html = arguments.Value("--html");
  if (!html || html->empty()) throw UsageError("show needs --html OUT.html");
  const auto files = arguments.Positionals();
  if (files.size() != 1) throw UsageError("show takes one recording or scenario file");
  try {
    const Scenario scenario = LoadScenarioFile(files.front());
    RunOptions options;
    options.session.out = nullptr;  // the page is the output
    options.keepGoing = true;
    const RunResult result = RunScenario(scenario, options);
    const std::string page =
        SessionPictureHtml({scenario.file, result.events, result.passed, result.message});
    if (!WritePage(*html, page)) {
      std::fprintf(io.err, "cardble show: %s could not be written\n", html->c_str());
      return kExitFailed;
    }
    std::fprintf(io.out, "%s: %zu events pictured in %s\n", scenario.file.c_str(),
                 result.events.size(), html->c_str());
    return kExitOk;
  } catch (const ScenarioError& error) {
    return ReportUnusable(io, "show", error);
  }
}

}  // namespace

const Subcommand kShowCommand{Show, kShowHelp};

}  // namespace cardble::tool
