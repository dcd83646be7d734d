#include "platform/sim/ClockWaits.h"

#include <algorithm>

namespace cardble::sim {
namespace {

// How often a blocked thread asks its abandon() and looks for a stall, in real time.
constexpr std::chrono::milliseconds kPoll{50};
// Real time without a wait beginning or ending after which a virtual clock jumps although a
// counted thread has not reached a wait. Far above what any step of the library computes, even
// under valgrind.
constexpr std::chrono::seconds kStallLimit{3};

struct ThisThread {
  bool world = false;            // a thread the world runs
  std::uint64_t hostPeriod = 0;  // the virtual period in which the thread was counted as a host
};
thread_local ThisThread thisThread;

}  // namespace

void ClockWaits::UseVirtualTime() {
  if (virtual_) return;
  virtual_ = true;
  ++period_;
  hostThreads_ = 0;
  clock_.SetScale(0);
  NoteProgress();
}

void ClockWaits::UseWallClock() {
  virtual_ = false;
  hostThreads_ = 0;
  ++period_;
  // A wait begun on virtual time is woken so that it starts over as a wall-clock one.
  for (Waiter* waiter : waiters_) {
    WakeWaiter(*waiter);
    waiter->on->notify_all();
  }
}

void ClockWaits::CountThisHostThread() {
  if (!virtual_ || thisThread.world || thisThread.hostPeriod == period_) return;
  thisThread.hostPeriod = period_;
  ++hostThreads_;
}

void ClockWaits::MarkThisWorldThread() { thisThread.world = true; }

void ClockWaits::RemoveWorldThread() {
  --worldThreads_;
  AdvanceIfAllWait();
}

void ClockWaits::Wait(std::unique_lock<std::mutex>& held, std::optional<std::uint64_t> deadline,
                      std::condition_variable& on, const std::function<bool()>& abandon) {
  if (!virtual_) {
    WaitOnWallClock(held, deadline, on, static_cast<bool>(abandon));
    return;
  }
  Waiter waiter{deadline, &on, thisThread.world || thisThread.hostPeriod == period_};
  WaitOnVirtualClock(held, waiter, abandon);
}

void ClockWaits::WaitOnWallClock(std::unique_lock<std::mutex>& held,
                                 std::optional<std::uint64_t> deadline, std::condition_variable& on,
                                 bool polled) const {
  std::optional<SimClock::RealClock::duration> realWait =
      deadline ? clock_.RealTimeUntil(*deadline) : std::nullopt;
  if (polled) realWait = std::min<SimClock::RealClock::duration>(realWait.value_or(kPoll), kPoll);
  if (realWait)
    on.wait_for(held, *realWait);
  else
    on.wait(held);
}

void ClockWaits::WaitOnVirtualClock(std::unique_lock<std::mutex>& held, Waiter& waiter,
                                    const std::function<bool()>& abandon) {
  waiters_.push_back(&waiter);
  if (waiter.counted) ++countedWaiting_;
  NoteProgress();
  AdvanceIfAllWait();
  const std::uint64_t period = period_;
  while (!waiter.woken && period == period_) {
    waiter.on->wait_for(held, kPoll);
    if (waiter.woken || (abandon && abandon())) break;
    if (std::chrono::steady_clock::now() - lastProgress_ > kStallLimit) AdvanceIfAllWait(true);
  }
  if (waiter.counted && !waiter.woken) --countedWaiting_;
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
  NoteProgress();
}

void ClockWaits::WakeWaiter(Waiter& waiter) {
  if (waiter.woken) return;
  waiter.woken = true;
  if (waiter.counted) --countedWaiting_;
  NoteProgress();
}

void ClockWaits::Wake(std::condition_variable& on) {
  for (Waiter* waiter : waiters_)
    if (waiter->on == &on) WakeWaiter(*waiter);
  on.notify_all();
}

void ClockWaits::WakeTimedWaits() {
  const std::uint64_t now = clock_.Now();
  for (Waiter* waiter : waiters_)
    if (waiter->deadline && *waiter->deadline <= now) {
      WakeWaiter(*waiter);
      waiter->on->notify_all();
    }
}

void ClockWaits::AdvanceIfAllWait(bool regardless) {
  if (!virtual_ || (!regardless && countedWaiting_ < CountedThreads())) return;
  std::optional<std::uint64_t> earliest;
  for (const Waiter* waiter : waiters_)
    if (!waiter->woken && waiter->deadline)
      earliest = std::min(*waiter->deadline, earliest.value_or(*waiter->deadline));
  if (!earliest) return;  // nothing is due ever: only a wake can end these waits
  const std::uint64_t now = clock_.Now();
  if (*earliest > now) clock_.Advance(*earliest - now);
  WakeTimedWaits();
}

}  // namespace cardble::sim
