// Heap allocations made by the benchmark process: the benchmark binary replaces the global
// operator new, and every form of it counts here. A benchmark reads the count around the code it
// measures; the figure per item is the difference over the number of items.
#pragma once

#include <cstdint>

namespace cardble::bench {

// Allocations through operator new since the process began, on every thread.
std::uint64_t AllocationCount();
// Those of the calling thread alone: what a handler run on it allocates, whatever the process's
// other threads (the simulator's, a connection's presence poll) do meanwhile.
std::uint64_t ThreadAllocationCount();

}  // namespace cardble::bench
