// The waits of the simulated world's threads on its clock, and the rule that moves a virtual
// clock. On the wall clock a wait is a plain timed wait. On virtual time the clock stands still
// while any counted thread can run and jumps to the earliest deadline of the waits once every
// counted thread is blocked in one of them, as a paused runtime clock advances when every task is
// idle: what a scenario hears then depends on what the threads do, never on how fast the machine
// runs them. Counted are the threads the world runs (the library's, started through the simulated
// kernel, and the notification thread) and the host threads that asked for virtual time. A thread
// the world does not know may wait too: its deadline counts, whether it runs does not.
//
// A counted thread can be blocked outside the world (on a mutex whose holder waits on the clock,
// say): nothing would then move the clock again, so after kStallLimit of real time in which no
// wait began or ended, the clock jumps anyway. That keeps such a run from hanging; it is not a
// path a run of the tool takes.
//
// Everything here is used with the world's lock held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/sim/SimClock.h"

namespace cardble::sim {

class ClockWaits {
 public:
  explicit ClockWaits(SimClock& clock) : clock_(clock) {}

  bool Virtual() const { return virtual_; }
  // Stops the clock where it is and moves it only as described above; `wakeAll` is then called
  // so that every wait in progress starts over on the new rule.
  void UseVirtualTime();
  // Back to the wall clock, no host thread counted (a world reset).
  void UseWallClock();

  // The calling thread is a host of the virtual clock: counted from now on. Once per thread and
  // virtual period.
  void CountThisHostThread();
  // A world thread about to start (counted from before it runs, so the clock cannot jump while it
  // starts) and the same thread on its first line.
  void AddWorldThread() { ++worldThreads_; }
  static void MarkThisWorldThread();
  // A world thread ending: no longer counted, which may let the clock jump.
  void RemoveWorldThread();

  // One wait of the calling thread on `on` until it is woken (Wake of `on`, its deadline reached,
  // or a notification as on the wall clock), or until abandon() answers true (asked every few
  // real milliseconds; it must not lock anything). Callers re-check what they wait for.
  void Wait(std::unique_lock<std::mutex>& held, std::optional<std::uint64_t> deadline,
            std::condition_variable& on, const std::function<bool()>& abandon = {});
  // Wakes every wait on `on`.
  void Wake(std::condition_variable& on);
  // After the clock moved (Advance, a scale change): every timed wait looks at it again.
  void WakeTimedWaits();

 private:
  struct Waiter {
    std::optional<std::uint64_t> deadline;
    std::condition_variable* on = nullptr;
    bool counted = false;
    bool woken = false;
  };

  void WaitOnWallClock(std::unique_lock<std::mutex>& held, std::optional<std::uint64_t> deadline,
                       std::condition_variable& on, bool polled) const;
  void WaitOnVirtualClock(std::unique_lock<std::mutex>& held, Waiter& waiter,
                          const std::function<bool()>& abandon);
  void WakeWaiter(Waiter& waiter);
  int CountedThreads() const { return worldThreads_ + hostThreads_; }
  // Jumps to the earliest deadline when every counted thread waits (or `regardless`).
  void AdvanceIfAllWait(bool regardless = false);
  void NoteProgress() { lastProgress_ = std::chrono::steady_clock::now(); }

  SimClock& clock_;
  bool virtual_ = false;
  std::uint64_t period_ = 1;  // one per UseVirtualTime, so that a host is counted once in each
  int worldThreads_ = 1;      // the notification thread, from the world's start to its end
  int hostThreads_ = 0;
  int countedWaiting_ = 0;  // counted threads blocked in Wait and not yet woken
  std::vector<Waiter*> waiters_;
  std::chrono::steady_clock::time_point lastProgress_ = std::chrono::steady_clock::now();
};

}  // namespace cardble::sim
