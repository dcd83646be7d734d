#include "platform/sim/SimClock.h"

#include <algorithm>
#include <cmath>

namespace cardble::sim {
namespace {

// A wait for longer than this is cut and re-checked; keeps the arithmetic far from overflow.
constexpr double kLongestRealWaitMs = 60.0 * 60.0 * 1000.0;

}  // namespace

void SimClock::Reset() {
  anchorMs_ = 0;
  anchorReal_ = RealClock::now();
  scale_ = 1;
}

double SimClock::SimulatedMs(RealClock::time_point at) const {
  const double realMs = std::chrono::duration<double, std::milli>(at - anchorReal_).count();
  return anchorMs_ + realMs * scale_;
}

std::uint64_t SimClock::Now() const {
  return static_cast<std::uint64_t>(std::floor(SimulatedMs(RealClock::now())));
}

void SimClock::SetScale(double scale) {
  if (!std::isfinite(scale) || scale < 0) return;
  const RealClock::time_point now = RealClock::now();
  anchorMs_ = SimulatedMs(now);
  anchorReal_ = now;
  scale_ = scale;
}

std::optional<SimClock::RealClock::duration> SimClock::RealTimeUntil(std::uint64_t deadline) const {
  const double remainingMs = static_cast<double>(deadline) - SimulatedMs(RealClock::now());
  if (remainingMs <= 0) return RealClock::duration::zero();
  if (scale_ == 0) return std::nullopt;
  const double realMs = std::min(remainingMs / scale_, kLongestRealWaitMs);
  // Rounded up, so that a waiter does not wake a hair before its deadline and spin.
  const auto micros = static_cast<std::int64_t>(std::ceil(realMs * 1000.0));
  return std::chrono::duration_cast<RealClock::duration>(std::chrono::microseconds(micros));
}

}  // namespace cardble::sim
