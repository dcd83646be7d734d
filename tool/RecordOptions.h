// `--record FILE`, `--keep-card-data` and `--redact-commands`: the tool asks the library for a
// recording the way any host's environment does (CARDBLE_RECORD and its companions), before its
// first call into the library.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "tool/Arguments.h"

namespace cardble::tool {

// Takes the recording options off the command line and sets the environment from them;
// --keep-card-data says on err that card data will be in the file. The file to record to, if any.
std::optional<std::string> TakeRecordOptions(Arguments& arguments, std::FILE* err);

// The replay runs on the clock the session ran on.
void SetRecordingTimeScale(double timeScale);

}  // namespace cardble::tool
