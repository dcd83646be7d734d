// The end of a thread as the system sees it, which comes after the end of the thread's own code:
// on Windows the thread then still leaves through the loader (its detach notifications), which a
// process at its exit may keep waiting, so that a join there could wait without end.
#pragma once

#include <cstdint>

namespace cardble::sim {

class SystemThreadEnd {
 public:
  SystemThreadEnd() = default;
  SystemThreadEnd(const SystemThreadEnd&) = delete;
  SystemThreadEnd& operator=(const SystemThreadEnd&) = delete;

  // Called on the thread to watch, before its code ends.
  void WatchCurrentThread();
  // Called once the watched thread's code has ended: true when a join of it returns at once,
  // waiting up to timeoutMs for the system to end it (on Windows; elsewhere the end of the
  // thread's code and of its thread-local objects is all a join waits for, and the answer is
  // always true). Gives up what it watched with.
  bool EndsWithin(std::uint32_t timeoutMs);

 private:
  void* handle_ = nullptr;  // Windows: the thread's handle, for waiting on its end
};

}  // namespace cardble::sim
