#include "base/LibraryMutex.h"

#include <cstdio>
#include <cstdlib>

namespace cardble {
namespace {

#if defined(CARDBLE_LOCK_CHECKS)
int& HeldByThisThread() {
  thread_local int heldByThisThread = 0;
  return heldByThisThread;
}
#endif

void CountTaken() {
#if defined(CARDBLE_LOCK_CHECKS)
  ++HeldByThisThread();
#endif
}

}  // namespace

void LibraryMutex::lock() {
  mutex_.lock();
  CountTaken();
}

bool LibraryMutex::try_lock() {
  if (!mutex_.try_lock()) return false;
  CountTaken();
  return true;
}

void LibraryMutex::unlock() {
#if defined(CARDBLE_LOCK_CHECKS)
  --HeldByThisThread();
#endif
  mutex_.unlock();
}

bool LibraryMutex::AnyHeldByThisThread() {
#if defined(CARDBLE_LOCK_CHECKS)
  return HeldByThisThread() > 0;
#else
  return false;
#endif
}

void CheckNoLibraryLockHeld(const char* place) {
  if (!LibraryMutex::AnyHeldByThisThread()) return;
  std::fprintf(stderr, "cardble: %s entered with a library lock held\n", place);
  std::abort();
}

}  // namespace cardble
