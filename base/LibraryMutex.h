// The mutex type of every lock the library's own code takes. A host callback must never run while
// the calling thread holds one: the host may call back into the library, destroy a connection, or
// block for as long as it likes, and every other thread waiting on the lock would wait on it. In
// builds with lock checks (CARDBLE_LOCK_CHECKS: debug and test builds) each thread counts the
// library locks it holds, so that the host boundary can assert the count is 0 at every entry from
// the host and around every call out to it.
#pragma once

#include <mutex>

namespace cardble {

class LibraryMutex {
 public:
  void lock();
  bool try_lock();
  void unlock();

  // Whether the calling thread holds any LibraryMutex; always false without lock checks.
  static bool AnyHeldByThisThread();

 private:
  std::mutex mutex_;
};

// Ends the process, naming the place, when the calling thread holds a LibraryMutex (with lock
// checks only). The host boundary calls it at every entry from the host and before every call
// into it.
void CheckNoLibraryLockHeld(const char* place);

}  // namespace cardble
