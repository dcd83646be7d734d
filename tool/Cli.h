// The cardble command line: "cardble SUBCOMMAND [ARGUMENTS]".
#pragma once

#include "tool/Commands.h"

namespace cardble::tool {

int Main(int argc, const char* const* argv, const Io& io = {});

}  // namespace cardble::tool
