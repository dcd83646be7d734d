// CPU time as the kernel accounts it, for figures that must not depend on how busy the machine
// is: the whole process (every thread of the library and of the simulated platform), or the
// calling thread alone.
#pragma once

#include <cstdint>

namespace cardble::bench {

// Nanoseconds of CPU time used so far.
std::int64_t ProcessCpuNs();
std::int64_t ThreadCpuNs();
// Nanoseconds on a monotonic real clock.
std::int64_t RealNs();

}  // namespace cardble::bench
