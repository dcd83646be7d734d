// The tool's subcommands. Each takes its own arguments (after the subcommand's name) and
// returns the process's exit status: 0 done (run: every expectation held), 1 the reader or the
// scenario did not do what was asked, 2 a command line or file that cannot be used.
#pragma once

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "tool/Arguments.h"
#include "tool/Scenario.h"

namespace cardble::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUnusable = 2;

struct Io {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

struct Subcommand {
  int (*run)(Arguments& arguments, const Io& io);
  const char* help;  // printed for --help, which run never sees
};

extern const Subcommand kScanCommand;
extern const Subcommand kOpenCommand;
extern const Subcommand kRunCommand;
extern const Subcommand kDemoCommand;
extern const Subcommand kShowCommand;
extern const Subcommand kRecordingCommand;

// The world scan and open look at: --world FILE (a world or scenario file), else the file named
// by CARDBLE_WORLD, else the demo's readers.
Scenario ChosenWorld(const std::optional<std::string>& worldFile);

// Prints "cardble COMMAND: what" (for a file: "FILE: place: what"); returns 2.
int ReportUnusable(const Io& io, const std::string& command, const std::exception& error);

}  // namespace cardble::tool

namespace cardble::tool {

struct RunResult;
struct SessionOptions;

// The output options every subcommand shares: --json, and --capture FILE where it has one.
SessionOptions OutputOptions(Arguments& arguments, const Io& io, bool takesCapture);

// The closing line of run and demo: "PASS ..." or "FAIL <message>", or a "result" JSON object.
// Returns the exit status it stands for.
int PrintResult(const Io& io, bool json, const std::string& label, const RunResult& result,
                std::size_t expectations);

}  // namespace cardble::tool
