#include "tool/SimTimeWaiter.h"

#include "tool/Interruption.h"

namespace cardble::tool {

bool SimTimeWaiter::WaitFor(std::uint32_t milliseconds, const std::function<bool()>& ready) const {
  return world_.WaitOnClock(milliseconds, ready, [] { return Interrupted(); });
}

void SimTimeWaiter::Sleep(std::uint32_t milliseconds, const std::function<bool()>& stop) const {
  WaitFor(
      milliseconds, stop ? stop : [] { return false; });
}

}  // namespace cardble::tool
