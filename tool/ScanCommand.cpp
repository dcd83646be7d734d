#include "tool/Commands.h"
#include "tool/ReaderSession.h"

namespace cardble::tool {

namespace {

constexpr const char* kScanHelp = R"(usage: cardble scan [--world FILE] [--json]

Calls EnumDevices and prints one line per reader found (connection name, friendly name, prefix,
service UUID, record size), then the number of Bluetooth LE device interfaces examined.

  --world FILE  (simulated build) the world to scan: a world or scenario file (its "devices"
                and "time_scale"); default: the file named by CARDBLE_WORLD, else the demo's
                readers. Other builds scan the readers the system knows.
  --json        one JSON object per line: "found" events, then one "enumerated" event
)";

int Scan(Arguments& arguments, const Io& io) {
  if (arguments.Flag("--help")) {
    std::fputs(kScanHelp, io.out);
    return kExitOk;
  }
  SessionOptions options = OutputOptions(arguments, io, false);
  options.print.showTime = false;
  const auto worldFile = arguments.FileName("--world");
  if (!arguments.Positionals().empty()) throw UsageError("scan takes no arguments");
  // A world that cannot be loaded is said by Main, as any other error of a command.
  OpenReaderSession(worldFile, false, options)->Host().Enumerate();
  return kExitOk;
}

}  // namespace

const Subcommand kScanCommand{Scan, kScanHelp};

}  // namespace cardble::tool
