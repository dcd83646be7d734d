/*
 * Folds a POSIX clock reading into one 64-bit nanosecond count, widening the seconds before
 * multiplying: 2 s and 5 ns give 2000000005.
 */
#include "support/CpuClock.h"

#include <time.h>

namespace cardble::bench {
namespace {

std::int64_t Read(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

std::int64_t ProcessCpuNs() { return Read(CLOCK_PROCESS_CPUTIME_ID); }
std::int64_t ThreadCpuNs() { return Read(CLOCK_THREAD_CPUTIME_ID); }
std::int64_t RealNs() { return Read(CLOCK_MONOTONIC); }

}  // namespace cardble::bench
