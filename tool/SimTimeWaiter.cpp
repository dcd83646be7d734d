#include "tool/SimTimeWaiter.h"

#include <chrono>
#include <thread>

#include "tool/Interruption.h"

namespace cardble::tool {

namespace {
constexpr std::chrono::milliseconds kTick{1};  // real time between looks at the clock
}  // namespace

std::function<bool()> SimTimeWaiter::Until(std::uint32_t milliseconds) const {
  const std::uint64_t deadline = std::uint64_t(Now()) + milliseconds;
  return [this, deadline] { return Now() < deadline && !Interrupted(); };
}

void SimTimeWaiter::Sleep(std::uint32_t milliseconds, const std::function<bool()>& stop) const {
  const auto running = Until(milliseconds);
  while (running() && !(stop && stop())) std::this_thread::sleep_for(kTick);
}

}  // namespace cardble::tool
