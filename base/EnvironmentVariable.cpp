#include "base/EnvironmentVariable.h"

namespace cardble {

namespace {
// The variable may change between the call that sizes it and the one that reads it: a few
// attempts, then it counts as absent.
constexpr int kAttempts = 4;
constexpr std::uint32_t kFirstSize = 256;
}  // namespace

std::optional<std::string> ReadEnvironmentVariable(KernelServices& kernel, const char* name) {
  std::string buffer(kFirstSize, '\0');
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const auto size = static_cast<std::uint32_t>(buffer.size());
    const std::uint32_t length = kernel.GetEnvironmentVariable(name, buffer.data(), size);
    if (length == 0) return std::nullopt;
    if (length < size) {
      buffer.resize(length);
      return buffer;
    }
    buffer.assign(length, '\0');  // the size needed, with the terminator
  }
  return std::nullopt;
}

}  // namespace cardble
