#include "tool/Commands.h"
#include "tool/SessionOptions.h"

namespace cardble::tool {

int ReportUnusable(const Io& io, const std::string& command, const std::exception& error) {
  std::fprintf(io.err, "cardble %s: %s\n", command.c_str(), error.what());
  return kExitUnusable;
}

SessionOptions OutputOptions(Arguments& arguments, const Io& io, bool takesCapture) {
  SessionOptions options;
  options.out = io.out;
  options.err = io.err;
  options.print.json = arguments.Flag("--json");
  if (takesCapture) options.capturePath = arguments.FileName("--capture").value_or("");
  return options;
}

}  // namespace cardble::tool
