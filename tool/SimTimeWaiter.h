// How the tool waits: on the simulated world's clock, which runs time_scale times faster than the
// wall clock (and jumps when a test advances it), so every wait is in simulated milliseconds.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/sim/SimWorld.h"

namespace cardble::tool {

class SimTimeWaiter {
 public:
  explicit SimTimeWaiter(sim::SimWorld& world) : world_(world) {}

  std::uint32_t Now() const { return world_.Now(); }
  // True until milliseconds of simulated time have passed from this call on, or the session was
  // interrupted (Interruption.h).
  std::function<bool()> Until(std::uint32_t milliseconds) const;
  // Sleeps for milliseconds of simulated time, or less when stop() turns true.
  void Sleep(std::uint32_t milliseconds, const std::function<bool()>& stop = {}) const;

 private:
  sim::SimWorld& world_;
};

}  // namespace cardble::tool
