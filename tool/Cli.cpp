#include "tool/Cli.h"

#include <map>
#include <string>
#include <vector>

namespace cardble::tool {

namespace {

constexpr const char* kHelp = R"(usage: cardble SUBCOMMAND [ARGUMENTS]

A host for the cardble library on the command line, against simulated readers.

  scan   list the readers of a world (EnumDevices)
  open   open one reader, send to it and watch what it sends
  run    play a scenario file and check its expectations
  demo   one reader of every family: a command, a card swipe, decoded and readable

"cardble SUBCOMMAND --help" tells more; docs/cardble-tool.md has the scenario keys and events.
)";

using Command = int (*)(Arguments&, const Io&);

const std::map<std::string, Command>& Commands() {
  static const std::map<std::string, Command> commands{
      {"scan", ScanCommand}, {"open", OpenCommand}, {"run", RunCommand}, {"demo", DemoCommand}};
  return commands;
}

}  // namespace

int Main(int argc, const char* const* argv, const Io& io) {
  const std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
  if (words.empty() || words.front() == "--help" || words.front() == "-h" ||
      words.front() == "help") {
    std::fputs(kHelp, words.empty() ? io.err : io.out);
    return words.empty() ? kExitUnusable : kExitOk;
  }
  const auto command = Commands().find(words.front());
  if (command == Commands().end()) {
    std::fprintf(io.err,
                 "cardble: unknown subcommand \"%s\" (scan, open, run or demo; see "
                 "cardble --help)\n",
                 words.front().c_str());
    return kExitUnusable;
  }
  Arguments arguments(std::vector<std::string>(words.begin() + 1, words.end()));
  try {
    return command->second(arguments, io);
  } catch (const UsageError& error) {
    std::fprintf(io.err, "cardble %s: %s (see cardble %s --help)\n", command->first.c_str(),
                 error.what(), command->first.c_str());
  } catch (const std::exception& error) {
    std::fprintf(io.err, "cardble %s: %s\n", command->first.c_str(), error.what());
  }
  return kExitUnusable;
}

}  // namespace cardble::tool
