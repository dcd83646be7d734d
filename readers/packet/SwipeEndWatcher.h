// The thread that times the pack messages of one connection. It is started with the first pack
// message and then lives as long as the connection: it waits, on the platform's clock, until the
// moment its look() names (no moment while no message is timed), is woken early when a message
// begins that it would otherwise look at too late, or when the connection goes, and looks again.
// Nothing wakes it periodically, and no thread is created per message.
//
// look() may call the host, and the host may destroy the connection, and so this watcher, from
// inside that call on the watcher's own thread. look() then touches nothing after the call, and
// the thread ends without touching the connection either: what it still reads lives in a part of
// its own that it shares with the watcher.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "seam/BluetoothLeTypes.h"

namespace cardble {

class SwipeEndWatcher {
 public:
  // Answers how many milliseconds to wait before looking again; kInfinite waits until woken.
  using Look = std::function<std::uint32_t()>;

  explicit SwipeEndWatcher(Look look);
  // Stops the thread and waits for it; on the thread itself (the host destroying the connection
  // from inside a report) leaves it to end by itself.
  ~SwipeEndWatcher();
  SwipeEndWatcher(const SwipeEndWatcher&) = delete;
  SwipeEndWatcher& operator=(const SwipeEndWatcher&) = delete;

  // Makes the thread look at once, starting it first if it does not run yet.
  void Wake();
  bool Started() const { return thread_ != kInvalidHandle; }

 private:
  struct Shared;
  static void Run(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
  std::atomic<Handle> thread_{kInvalidHandle};
};

}  // namespace cardble
