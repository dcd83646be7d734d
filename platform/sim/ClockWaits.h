// The waits of the simulated world's threads on its clock, and the rules of a virtual clock.
//
// On the wall clock a wait is a plain timed wait. On virtual time the counted threads (the
// threads the world runs: the library's, started through the simulated kernel, and the
// notification thread; and the host thread that asked for virtual time) take turns: one runs at
// a time, holding the turn until it waits on the world (or ends), when the turn goes to the
// longest-woken thread. Once every counted thread waits, the clock jumps to the earliest deadline
// and the waits it reaches are woken, in the order they began. So a run does the same things in
// the same order at the same times on any machine, however slow or loaded, as a paused runtime
// clock advances only when every task is idle. A thread the world does not know may wait too: its
// deadline counts, it takes no turn, and whether it runs does not matter to the clock.
//
// A counted thread can block outside the world (on a mutex whose holder waits on the clock, say).
// Nothing would then move the run on, so after kStallLimit of real time in which no wait began or
// ended, the turns stop until the next UseVirtualTime and the clock jumps whenever every counted
// thread waits, or anyway at the next stall. That keeps such a run from hanging; a scenario's run
// of the tool does not take that path.
//
// Everything here is used with the world's lock held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/sim/SimClock.h"

namespace cardble::sim {

class ClockWaits {
  struct Waiter;

 public:
  // A world thread's place in the turns from before it runs until its first line.
  using StartTicket = std::shared_ptr<Waiter>;

  explicit ClockWaits(SimClock& clock) : clock_(clock) {}

  bool Virtual() const { return virtual_; }
  // Stops the clock at 0; the calling thread is the host and has the turn. Every wait in
  // progress must be woken by the caller, so that it starts over on the new rules.
  void UseVirtualTime();
  // Back to the wall clock (a world reset, the world's end); every wait in progress is woken.
  void UseWallClock();

  // A world thread: its ticket is made before the thread (it may throw), queued for a turn once
  // the thread exists, and its first line waits for that turn.
  StartTicket NewStartTicket() const;
  void AddWorldThread(const StartTicket& ticket);
  // The thread of a ticket added could not be started after all.
  void ForgetWorldThread(const StartTicket& ticket);
  void BeginWorldThread(std::unique_lock<std::mutex>& held, const StartTicket& ticket);
  // The world thread ending: no longer counted; its turn goes on.
  void EndWorldThread();

  // One wait of the calling thread on `on` until it is woken (by Wake of `on`, its deadline
  // reached, on the wall clock also by a notification) and, when it takes turns, has the turn; or
  // until abandon() answers true (asked every few real milliseconds; it must not lock anything).
  // Callers re-check what they wait for.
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
    bool counted = false;  // takes turns, and counts for the clock
    bool woken = false;
    bool turn = false;  // the turn was handed to it
  };

  bool Counted() const;
  void WaitOnWallClock(std::unique_lock<std::mutex>& held, std::optional<std::uint64_t> deadline,
                       std::condition_variable& on, bool polled) const;
  // Waits until the waiter may go on: woken, and with the turn where turns are taken.
  void WaitForTurn(std::unique_lock<std::mutex>& held, Waiter& waiter,
                   const std::function<bool()>& abandon);
  bool MayGoOn(const Waiter& waiter) const;
  void WakeWaiter(Waiter& waiter);
  void WakeDueWaiters();
  // The calling thread gives up the turn if it had it; then the turn goes on.
  void ReleaseTurn();
  // Hands a free turn to the longest-woken waiter; when none is woken and every counted thread
  // waits, moves the clock to the earliest deadline first.
  void PassTurn();
  bool EveryCountedThreadWaits() const { return countedWaiting_ >= worldThreads_ + hostThreads_; }
  // Whether there was a deadline to move to.
  bool AdvanceToEarliestDeadline();
  void StopTakingTurns();
  void NoteProgress() { lastProgress_ = std::chrono::steady_clock::now(); }

  SimClock& clock_;
  bool virtual_ = false;
  bool turnsTaken_ = false;   // false once a stall or an abandoned wait stopped them
  std::uint64_t period_ = 1;  // one per change of rules, so that a host is counted once in each
  int worldThreads_ = 1;      // the notification thread, from the world's start to its end
  int hostThreads_ = 0;
  int countedWaiting_ = 0;        // counted threads in Wait and not yet woken
  std::vector<Waiter*> waiters_;  // in the order their waits began
  std::deque<Waiter*> woken_;     // counted and woken, waiting for the turn, longest-woken first
  Waiter* handedTo_ = nullptr;    // has the turn but has not yet gone on
  std::thread::id holder_;        // the thread that has the turn and runs
  std::condition_variable starting_;  // where a world thread's first line waits for its turn
  std::chrono::steady_clock::time_point lastProgress_ = std::chrono::steady_clock::now();
};

}  // namespace cardble::sim
