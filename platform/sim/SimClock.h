// The simulated world's clock: simulated ms = real ms elapsed × scale, plus every Advance().
// Changing the scale re-anchors the clock at the current simulated time, so the time never jumps.
// Not locked: the world uses it under its own lock and wakes its waiters when it changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace cardble::sim {

class SimClock {
 public:
  using RealClock = std::chrono::steady_clock;

  SimClock() { Reset(); }

  void Reset();
  std::uint64_t Now() const;  // whole simulated ms since Reset
  double Scale() const { return scale_; }
  void SetScale(double scale);
  void Advance(std::uint64_t milliseconds) { anchorMs_ += static_cast<double>(milliseconds); }
  // Real time until the clock reaches deadline at the current scale; nullopt when the clock is
  // stopped (scale 0) and only Advance() can get it there.
  std::optional<RealClock::duration> RealTimeUntil(std::uint64_t deadline) const;

 private:
  double SimulatedMs(RealClock::time_point at) const;

  double anchorMs_ = 0;
  RealClock::time_point anchorReal_{};
  double scale_ = 1;
};

}  // namespace cardble::sim
