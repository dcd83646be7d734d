#include "tool/EventLog.h"

namespace cardble::tool {

EventLog::EventLog(Clock clock, Sink sink, Changed changed)
    : clock_(std::move(clock)), sink_(std::move(sink)), changed_(std::move(changed)) {}

void EventLog::Emit(Event event) {
  {
    // Stamped under the lock, so that the times of the printed events never go backwards.
    std::lock_guard lock(mutex_);
    event.Set("time_ms", clock_());
    if (sink_) sink_(event);
    events_.push_back(std::move(event));
  }
  if (changed_) changed_();
}

std::vector<Event> EventLog::Snapshot() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::size_t EventLog::Size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

std::optional<std::size_t> EventLog::Find(const Json& pattern, std::size_t from) const {
  std::lock_guard lock(mutex_);
  for (std::size_t i = from; i < events_.size(); ++i)
    if (events_[i].Matches(pattern)) return i;
  return std::nullopt;
}

}  // namespace cardble::tool
