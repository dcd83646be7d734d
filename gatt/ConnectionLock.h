// The mutex of a connection's protocol state. A host callback must never run while the calling
// thread holds one: the host may call back into the connection, destroy it, or block for as long
// as it likes, and every other thread of the connection would wait on it. In builds with lock
// checks (CARDBLE_LOCK_CHECKS: debug and test builds) each thread counts the connection locks it
// holds, so that the host's entry points can assert the count is 0.
#pragma once

#include <mutex>

namespace cardble {

class ConnectionLock {
 public:
  void lock();
  void unlock();

  // Whether the calling thread holds any ConnectionLock; always false without lock checks.
  static bool AnyHeldByThisThread();

 private:
  std::mutex mutex_;
};

// Called before every call into the host: ends the process, naming the place, when the calling
// thread holds a ConnectionLock (with lock checks only).
void CheckNoConnectionLockHeld(const char* place);

}  // namespace cardble
