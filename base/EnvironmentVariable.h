// An environment variable read whole through the kernel half, however long: a path longer than a
// fixed buffer is the file system's to refuse (and then said so), never a setting silently lost.
#pragma once

#include <optional>
#include <string>

#include "seam/KernelServices.h"

namespace cardble {

// The value; nullopt when the variable is absent or empty.
std::optional<std::string> ReadEnvironmentVariable(KernelServices& kernel, const char* name);

}  // namespace cardble
