#include "tool/EventLog.h"

#include <chrono>

namespace cardble::tool {

namespace {
// How often a waiting step looks at its deadline, which runs on the simulated clock.
constexpr std::chrono::milliseconds kPollInterval{2};
}  // namespace

EventLog::EventLog(Clock clock, Sink sink) : clock_(std::move(clock)), sink_(std::move(sink)) {}

void EventLog::Emit(Event event) {
  {
    // Stamped under the lock, so that the times of the printed events never go backwards.
    std::lock_guard lock(mutex_);
    event.Set("time_ms", clock_());
    if (sink_) sink_(event);
    events_.push_back(std::move(event));
  }
  changed_.notify_all();
}

std::vector<Event> EventLog::Snapshot() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::size_t EventLog::Size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

std::optional<std::size_t> EventLog::FindLocked(const Json& pattern, std::size_t from) const {
  for (std::size_t i = from; i < events_.size(); ++i)
    if (events_[i].Matches(pattern)) return i;
  return std::nullopt;
}

std::optional<std::size_t> EventLog::WaitFor(const Json& pattern, std::size_t from,
                                             const std::function<bool()>& keepWaiting) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (auto found = FindLocked(pattern, from)) return found;
    lock.unlock();
    bool more = keepWaiting();
    lock.lock();
    if (!more) return FindLocked(pattern, from);
    changed_.wait_for(lock, kPollInterval);
  }
}

}  // namespace cardble::tool
