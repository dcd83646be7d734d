// run, demo and show on a build for a real platform: they play scenarios against the simulated
// world, which only the simulated build has.
#include "tool/Commands.h"

namespace cardble::tool {
namespace {

constexpr const char* kSimulatedOnlyHelp =
    "usage: cardble run FILE | cardble demo | cardble show FILE\n\n"
    "run, demo and show play scenarios against the simulated world; they need the simulated\n"
    "build of cardble (configured with -DCARDBLE_PLATFORM=sim). This one drives the platform's\n"
    "readers: see cardble scan --help and cardble open --help.\n";

template <const char* kName>
int NeedsSimulatedBuild(Arguments&, const Io& io) {
  std::fprintf(io.err, "cardble %s: needs the simulated build of cardble; this one runs on %s\n",
               kName, CARDBLE_PLATFORM_NAME);
  return kExitUnusable;
}

constexpr char kRun[] = "run";
constexpr char kDemo[] = "demo";
constexpr char kShow[] = "show";

}  // namespace

const Subcommand kRunCommand{NeedsSimulatedBuild<kRun>, kSimulatedOnlyHelp};
const Subcommand kDemoCommand{NeedsSimulatedBuild<kDemo>, kSimulatedOnlyHelp};
const Subcommand kShowCommand{NeedsSimulatedBuild<kShow>, kSimulatedOnlyHelp};

}  // namespace cardble::tool
