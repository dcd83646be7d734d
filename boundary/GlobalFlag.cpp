#include "boundary/GlobalFlag.h"

#include <atomic>

namespace cardble {
namespace {
// Atomic because it is stored on the host's thread and read on the connections' worker threads.
std::atomic<std::int32_t> flag{0};
}  // namespace

std::int32_t GlobalFlag() { return flag.load(); }

void StoreGlobalFlag(std::int32_t value) { flag.store(value); }

}  // namespace cardble
