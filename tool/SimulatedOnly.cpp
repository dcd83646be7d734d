// run and demo on a build for a real platform: they play scenarios against the simulated world,
// which only the simulated build has.
#include "tool/Commands.h"

namespace cardble::tool {
namespace {

constexpr const char* kSimulatedOnlyHelp =
    "usage: cardble run FILE | cardble demo\n\n"
    "run and demo play scenarios against the simulated world; they need the simulated build of\n"
    "cardble (configured with -DCARDBLE_PLATFORM=sim). This one drives the platform's readers:\n"
    "see cardble scan --help and cardble open --help.\n";

template <const char* kName>
int NeedsSimulatedBuild(Arguments&, const Io& io) {
  std::fprintf(io.err, "cardble %s: needs the simulated build of cardble; this one runs on %s\n",
               kName, CARDBLE_PLATFORM_NAME);
  return kExitUnusable;
}

constexpr char kRun[] = "run";
constexpr char kDemo[] = "demo";

}  // namespace

const Subcommand kRunCommand{NeedsSimulatedBuild<kRun>, kSimulatedOnlyHelp};
const Subcommand kDemoCommand{NeedsSimulatedBuild<kDemo>, kSimulatedOnlyHelp};

}  // namespace cardble::tool
