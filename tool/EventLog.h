// The run's events in the order they happened. Host callbacks, the world's observer and the
// host's own thread all emit here; one lock puts them in a single order, stamps each with the
// simulated clock and hands it to the sink (the printer) before the next one, so printed lines
// never interleave. wait_for steps wait here for an event to show up.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "tool/Event.h"

namespace cardble::tool {

class EventLog {
 public:
  // Called with the log's lock held: it must not emit events itself.
  using Clock = std::function<std::uint32_t()>;
  using Sink = std::function<void(const Event&)>;

  EventLog(Clock clock, Sink sink);

  void Emit(Event event);
  std::vector<Event> Snapshot() const;
  std::size_t Size() const;

  // The index of the first event from index `from` on that matches pattern, waiting for one while
  // keepWaiting() answers true (it is asked at least every few milliseconds).
  std::optional<std::size_t> WaitFor(const Json& pattern, std::size_t from,
                                     const std::function<bool()>& keepWaiting);

 private:
  std::optional<std::size_t> FindLocked(const Json& pattern, std::size_t from) const;

  Clock clock_;
  Sink sink_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace cardble::tool
