#include "tool/Cli.h"

#include <cardble/cardble.h>

#include <map>
#include <string>
#include <vector>

namespace cardble::tool {

namespace {

constexpr const char* kHelp = R"(usage: cardble SUBCOMMAND [ARGUMENTS]

A host for the cardble library on the command line, against the readers of the platform the
library was built for: the simulated world's, or the ones the system knows.

  scan   list the readers found (EnumDevices)
  open   open one reader, send to it and watch what it sends
  run    play a scenario file and check its expectations (simulated build)
  demo   one reader of every family: a command, a card swipe, decoded and readable (simulated
         build)
  show   a picture of a recording or scenario, as an HTML page (simulated build)
  recording  write the recording a killed host's session journal holds

Options take their value as "--option value" or "--option=value". "cardble --version" prints the
library's version.

"cardble SUBCOMMAND --help" tells more; docs/cardble-tool.md has the scenario keys and events.
)";

const std::map<std::string, const Subcommand*>& Subcommands() {
  static const std::map<std::string, const Subcommand*> subcommands{
      {"scan", &kScanCommand}, {"open", &kOpenCommand}, {"run", &kRunCommand},
      {"demo", &kDemoCommand}, {"show", &kShowCommand}, {"recording", &kRecordingCommand}};
  return subcommands;
}

}  // namespace

int Main(int argc, const char* const* argv, const Io& io) {
  const std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
  if (words.empty() || words.front() == "--help" || words.front() == "-h" ||
      words.front() == "help") {
    std::fputs(kHelp, words.empty() ? io.err : io.out);
    return words.empty() ? kExitUnusable : kExitOk;
  }
  if (words.front() == "--version") {
    if (words.size() > 1) {
      std::fprintf(io.err, "cardble: --version takes no arguments, not \"%s\"\n", words[1].c_str());
      return kExitUnusable;
    }
    std::fprintf(io.out, "cardble %s\n", CARDBLE_VERSION_STRING);
    return kExitOk;
  }
  const auto command = Subcommands().find(words.front());
  if (command == Subcommands().end()) {
    std::fprintf(io.err,
                 "cardble: unknown subcommand \"%s\" (scan, open, run, demo, show or recording; "
                 "see "
                 "cardble --help)\n",
                 words.front().c_str());
    return kExitUnusable;
  }
  Arguments arguments(std::vector<std::string>(words.begin() + 1, words.end()));
  if (arguments.Flag("--help") || arguments.Flag("-h")) {
    std::fputs(command->second->help, io.out);
    return kExitOk;
  }
  try {
    return command->second->run(arguments, io);
  } catch (const UsageError& error) {
    std::fprintf(io.err, "cardble %s: %s (see cardble %s --help)\n", command->first.c_str(),
                 error.what(), command->first.c_str());
  } catch (const std::exception& error) {
    std::fprintf(io.err, "cardble %s: %s\n", command->first.c_str(), error.what());
  }
  return kExitUnusable;
}

}  // namespace cardble::tool
