#include "platform/sim/ClockWaits.h"

#include <algorithm>

namespace cardble::sim {
namespace {

// How often a blocked thread asks its abandon() and looks for a stall, in real time.
constexpr std::chrono::milliseconds kPoll{50};
// Real time without a wait beginning or ending after which the turns stop. Far above what any
// step of the library computes between two waits, even under valgrind on a loaded machine.
constexpr std::chrono::seconds kStallLimit{10};

struct ThisThread {
  bool world = false;            // a thread the world runs
  std::uint64_t hostPeriod = 0;  // the period in which the thread became the host
};
ThisThread& CurrentThread() {
  thread_local ThisThread thisThread;
  return thisThread;
}

template <typename T>
void Erase(T& container, const typename T::value_type& value) {
  const auto found = std::find(container.begin(), container.end(), value);
  if (found != container.end()) container.erase(found);
}

}  // namespace

void ClockWaits::UseVirtualTime() {
  if (virtual_) return;
  virtual_ = true;
  turnsTaken_ = true;
  ++period_;
  // From 0, where the reset before put it, whatever real time has passed since.
  clock_.Reset();
  clock_.SetScale(0);
  CurrentThread().hostPeriod = period_;
  hostThreads_ = CurrentThread().world ? 0 : 1;
  holder_ = std::this_thread::get_id();
  NoteProgress();
}

void ClockWaits::UseWallClock() {
  virtual_ = false;
  turnsTaken_ = false;
  hostThreads_ = 0;
  ++period_;
  for (Waiter* waiter : waiters_) {
    WakeWaiter(*waiter);
    waiter->on->notify_all();
  }
  woken_.clear();
  handedTo_ = nullptr;
  holder_ = {};
  starting_.notify_all();
}

bool ClockWaits::Counted() const {
  return CurrentThread().world || CurrentThread().hostPeriod == period_;
}

ClockWaits::StartTicket ClockWaits::NewStartTicket() const {
  auto ticket = std::make_shared<Waiter>();
  ticket->counted = true;
  ticket->woken = true;
  return ticket;
}

void ClockWaits::AddWorldThread(const StartTicket& ticket) {
  ++worldThreads_;
  if (!virtual_ || !turnsTaken_) return;
  ticket->on = &starting_;
  woken_.push_back(ticket.get());
}

void ClockWaits::ForgetWorldThread(const StartTicket& ticket) {
  --worldThreads_;
  Erase(woken_, ticket.get());
}

void ClockWaits::BeginWorldThread(std::unique_lock<std::mutex>& held, const StartTicket& ticket) {
  CurrentThread().world = true;
  if (ticket->on == nullptr) return;  // started on the wall clock or without turns
  WaitForTurn(held, *ticket, {});
  if (ticket->turn) {
    handedTo_ = nullptr;
    holder_ = std::this_thread::get_id();
  } else {
    Erase(woken_, ticket.get());
  }
}

void ClockWaits::EndWorldThread() {
  --worldThreads_;
  ReleaseTurn();
  PassTurn();
}

void ClockWaits::Wait(std::unique_lock<std::mutex>& held, std::optional<std::uint64_t> deadline,
                      std::condition_variable& on, const std::function<bool()>& abandon) {
  if (!virtual_) {
    WaitOnWallClock(held, deadline, on, static_cast<bool>(abandon));
    return;
  }
  Waiter waiter{deadline, &on, Counted()};
  waiters_.push_back(&waiter);
  if (waiter.counted) {
    ++countedWaiting_;
    ReleaseTurn();
  }
  NoteProgress();
  PassTurn();
  WaitForTurn(held, waiter, abandon);
  if (waiter.counted && !waiter.woken) --countedWaiting_;
  Erase(waiters_, &waiter);
  Erase(woken_, &waiter);
  if (waiter.turn && handedTo_ == &waiter) {
    handedTo_ = nullptr;
    holder_ = std::this_thread::get_id();
  }
  NoteProgress();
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

bool ClockWaits::MayGoOn(const Waiter& waiter) const {
  return waiter.counted && turnsTaken_ ? waiter.turn : waiter.woken;
}

void ClockWaits::WaitForTurn(std::unique_lock<std::mutex>& held, Waiter& waiter,
                             const std::function<bool()>& abandon) {
  const std::uint64_t period = period_;
  while (!MayGoOn(waiter) && period == period_) {
    waiter.on->wait_for(held, kPoll);
    if (MayGoOn(waiter) || period != period_) break;
    if (abandon && abandon()) {
      StopTakingTurns();
      break;
    }
    if (std::chrono::steady_clock::now() - lastProgress_ > kStallLimit) {
      StopTakingTurns();
      AdvanceToEarliestDeadline();
      NoteProgress();
    }
  }
}

void ClockWaits::WakeWaiter(Waiter& waiter) {
  if (waiter.woken) return;
  waiter.woken = true;
  NoteProgress();
  if (!waiter.counted) return;
  --countedWaiting_;
  if (turnsTaken_) woken_.push_back(&waiter);
}

void ClockWaits::Wake(std::condition_variable& on) {
  for (Waiter* waiter : waiters_)
    if (waiter->on == &on) WakeWaiter(*waiter);
  on.notify_all();
  PassTurn();
}

void ClockWaits::WakeTimedWaits() {
  WakeDueWaiters();
  PassTurn();
}

void ClockWaits::WakeDueWaiters() {
  const std::uint64_t now = clock_.Now();
  for (Waiter* waiter : waiters_) {
    if (waiter->woken || !waiter->deadline || *waiter->deadline > now) continue;
    WakeWaiter(*waiter);
    if (!waiter->counted || !turnsTaken_) waiter->on->notify_all();
  }
}

void ClockWaits::ReleaseTurn() {
  if (holder_ == std::this_thread::get_id()) holder_ = {};
}

void ClockWaits::PassTurn() {
  if (!virtual_) return;
  for (;;) {
    if (turnsTaken_) {
      if (handedTo_ != nullptr || holder_ != std::thread::id()) return;  // someone has it
      if (!woken_.empty()) {
        Waiter* next = woken_.front();
        woken_.pop_front();
        next->turn = true;
        handedTo_ = next;
        next->on->notify_all();
        return;
      }
    }
    // Nobody can run (or, without turns, everybody waits): time passes.
    if (!EveryCountedThreadWaits() || !AdvanceToEarliestDeadline()) return;
  }
}

bool ClockWaits::AdvanceToEarliestDeadline() {
  std::optional<std::uint64_t> earliest;
  for (const Waiter* waiter : waiters_)
    if (!waiter->woken && waiter->deadline)
      earliest = std::min(*waiter->deadline, earliest.value_or(*waiter->deadline));
  if (!earliest) return false;  // nothing is ever due: only a wake can end these waits
  const std::uint64_t now = clock_.Now();
  if (*earliest > now) clock_.Advance(*earliest - now);
  WakeDueWaiters();
  return true;
}

void ClockWaits::StopTakingTurns() {
  turnsTaken_ = false;
  for (Waiter* waiter : woken_) waiter->on->notify_all();
  woken_.clear();
  handedTo_ = nullptr;
  holder_ = {};
}

}  // namespace cardble::sim
