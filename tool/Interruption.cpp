#include "tool/Interruption.h"

#include <atomic>
#include <csignal>

namespace cardble::tool {
namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void OnInterrupt(int) { interrupted = true; }

}  // namespace

InterruptionScope::InterruptionScope() {
  interrupted = false;
  previousInterrupt_ = std::signal(SIGINT, OnInterrupt);
  previousTerminate_ = std::signal(SIGTERM, OnInterrupt);
#if !defined(_WIN32)
  previousHangUp_ = std::signal(SIGHUP, OnInterrupt);
#endif
}

InterruptionScope::~InterruptionScope() {
  std::signal(SIGINT, previousInterrupt_);
  std::signal(SIGTERM, previousTerminate_);
#if !defined(_WIN32)
  std::signal(SIGHUP, previousHangUp_);
#endif
}

bool Interrupted() { return interrupted.load(); }

}  // namespace cardble::tool
