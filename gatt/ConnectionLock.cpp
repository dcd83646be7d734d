/*
 * Pairs a mutex with an optional per-thread count of held locks, which lets a thread be stopped
 * before it enters the host while holding one.
 */
#include "gatt/ConnectionLock.h"

#include <cstdio>
#include <cstdlib>

namespace cardble {
namespace {

#if defined(CARDBLE_LOCK_CHECKS)
// One count covers all ConnectionLock objects: a thread holding two has 2, and releasing one
// leaves 1, so the check still fires.
thread_local int heldByThisThread = 0;
#endif

}  // namespace

void ConnectionLock::lock() {
  mutex_.lock();
#if defined(CARDBLE_LOCK_CHECKS)
  ++heldByThisThread;
#endif
}

void ConnectionLock::unlock() {
#if defined(CARDBLE_LOCK_CHECKS)
  --heldByThisThread;
#endif
  mutex_.unlock();
}

bool ConnectionLock::AnyHeldByThisThread() {
#if defined(CARDBLE_LOCK_CHECKS)
  return heldByThisThread > 0;
#else
  return false;
#endif
}

void CheckNoConnectionLockHeld(const char* place) {
  if (!ConnectionLock::AnyHeldByThisThread()) return;
  std::fprintf(stderr, "cardble: %s entered with a connection lock held\n", place);
  std::abort();
}

}  // namespace cardble
