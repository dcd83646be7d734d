// The run's events in the order they happened. Host callbacks, the world's observer and the
// host's own thread all emit here; one lock puts them in a single order, stamps each with the
// simulated clock and hands it to the sink (the printer) before the next one, so printed lines
// never interleave. wait_for steps look here for an event to show up, told of each new one.
#pragma once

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
  // Called after each event is in, with the log's lock released: a waiter may look again.
  using Changed = std::function<void()>;

  EventLog(Clock clock, Sink sink, Changed changed = {});

  void Emit(Event event);
  std::vector<Event> Snapshot() const;
  std::size_t Size() const;

  // The index of the first event from index `from` on that matches pattern.
  std::optional<std::size_t> Find(const Json& pattern, std::size_t from) const;

 private:
  Clock clock_;
  Sink sink_;
  Changed changed_;
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace cardble::tool
