// The system's end of a thread, which the world's exit waits for with a bound.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/sim/SystemThreadEnd.h"

namespace cardble::sim::test {
namespace {

TEST(SystemThreadEndTest, AnEndedThreadIsSeenEndedAndOneStillRunningIsNot) {
  SystemThreadEnd ended;
  std::thread([&ended] { ended.WatchCurrentThread(); }).join();
  EXPECT_TRUE(ended.EndsWithin(10000));

#if defined(_WIN32)
  // Elsewhere a join waits for nothing of the system, and the answer is always true.
  SystemThreadEnd running;
  std::mutex lock;
  std::condition_variable changed;
  bool watching = false;
  bool release = false;
  std::thread thread([&] {
    std::unique_lock<std::mutex> held(lock);
    running.WatchCurrentThread();
    watching = true;
    changed.notify_all();
    changed.wait(held, [&] { return release; });
  });
  {
    std::unique_lock<std::mutex> held(lock);
    changed.wait(held, [&] { return watching; });
  }
  EXPECT_FALSE(running.EndsWithin(0));
  {
    std::lock_guard<std::mutex> held(lock);
    release = true;
  }
  changed.notify_all();
  thread.join();
#endif
}

}  // namespace
}  // namespace cardble::sim::test
