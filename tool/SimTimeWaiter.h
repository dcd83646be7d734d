// How the tool waits: on the simulated world's clock, in simulated milliseconds. A scenario run
// puts the world on virtual time (its clock moves only when every thread waits on it); `open`
// keeps the wall clock × time_scale, since a connection's user acts in real time.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/sim/SimWorld.h"

namespace cardble::tool {

class SimTimeWaiter {
 public:
  explicit SimTimeWaiter(sim::SimWorld& world) : world_(world) {}

  std::uint32_t Now() const { return world_.Now(); }
  // Waits until ready() answers true (asked again whenever the event log changes), until
  // milliseconds of simulated time have passed, or until the session is interrupted
  // (Interruption.h); whether ready() answered true.
  bool WaitFor(std::uint32_t milliseconds, const std::function<bool()>& ready) const;
  // Sleeps for milliseconds of simulated time, or less when stop() turns true.
  void Sleep(std::uint32_t milliseconds, const std::function<bool()>& stop = {}) const;

 private:
  sim::SimWorld& world_;
};

}  // namespace cardble::tool
