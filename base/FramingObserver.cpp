#include "base/FramingObserver.h"

#include <atomic>

namespace cardble {
namespace {

// Atomic: installed on the thread that first reaches the platform, read on the notification
// threads.
std::atomic<FramingObserver*> installed{nullptr};

}  // namespace

FramingObserver* ActiveFramingObserver() { return installed.load(std::memory_order_acquire); }

void InstallFramingObserver(FramingObserver* observer) {
  installed.store(observer, std::memory_order_release);
}

}  // namespace cardble
