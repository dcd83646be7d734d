// The world's virtual clock: it stands still while a counted thread runs and jumps to the next
// deadline once every counted thread waits on it, so that the times a thread reads depend on what
// the threads do and never on how fast the machine runs them.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sim/SimPlatform.h"

namespace cardble::sim::test {
namespace {

class VirtualTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.Reset();
    world.UseVirtualTime();
  }
  void TearDown() override {
    world.Reset();
    EXPECT_EQ(world.OpenHandles(), 0);
    EXPECT_EQ(world.LiveThreads(), 0);
  }

  // Starts a thread of the world that sleeps `milliseconds` and notes the time it woke at.
  Handle Sleeper(std::uint32_t milliseconds, const char* name) {
    return platform.StartThread([this, milliseconds, name] {
      platform.Sleep(milliseconds);
      const std::uint32_t now = platform.GetTickCount();
      {
        std::lock_guard held(lock);
        woke.emplace_back(name, now);
      }
      world.HostChanged();
    });
  }

  SimWorld& world = SimWorld::Instance();
  Platform& platform = ThePlatform();
  std::mutex lock;
  std::vector<std::pair<std::string, std::uint32_t>> woke;
};

TEST_F(VirtualTimeTest, SleepersWakeAtTheirDeadlinesInTheirOrder) {
  const Handle later = Sleeper(300, "later");
  const Handle sooner = Sleeper(200, "sooner");
  platform.JoinThread(later);
  platform.JoinThread(sooner);
  using Woke = std::vector<std::pair<std::string, std::uint32_t>>;
  EXPECT_EQ(woke, (Woke{{"sooner", 200}, {"later", 300}}));
  EXPECT_EQ(world.Now(), 300u);
}

// The host is counted: while it runs outside the world (here it sleeps on the real clock), a
// sleeping thread of the world does not get its time.
TEST_F(VirtualTimeTest, TheClockStandsStillWhileTheHostRuns) {
  const Handle sleeper = Sleeper(1000, "sleeper");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(world.Now(), 0u);
  EXPECT_TRUE(woke.empty());
  EXPECT_TRUE(world.WaitOnClock(std::nullopt, [&] {
    std::lock_guard held(lock);
    return !woke.empty();
  }));
  EXPECT_EQ(world.Now(), 1000u);
  platform.JoinThread(sleeper);
}

// A host wait with a limit ends at the limit exactly when nothing comes; a wait for an event that
// a thread sets ends at the thread's time, before the event's own time-out.
TEST_F(VirtualTimeTest, AHostWaitEndsAtItsLimitOrWhenWhatItWaitsForIsThere) {
  EXPECT_FALSE(world.WaitOnClock(750, [] { return false; }));
  EXPECT_EQ(world.Now(), 750u);

  const Handle event = platform.CreateEvent(false, false);
  std::uint32_t answer = 0;
  const Handle waiter =
      platform.StartThread([&] { answer = platform.WaitForSingleObjectEx(event, 5000, false); });
  const Handle setter = platform.StartThread([&] {
    platform.Sleep(40);
    platform.SetEvent(event);
  });
  platform.JoinThread(setter);
  platform.JoinThread(waiter);
  EXPECT_EQ(answer, kWaitObject0);
  EXPECT_EQ(world.Now(), 790u);
  platform.CloseEvent(event);
}

TEST_F(VirtualTimeTest, ATimedScriptEntryRunsAtItsTime) {
  std::atomic<std::uint32_t> ranAt{0};
  world.AddTimedScript(1500, [&] {
    ranAt = world.Now();
    world.HostChanged();
  });
  world.StartTimedScripts();
  EXPECT_TRUE(world.WaitOnClock(std::nullopt, [&] { return ranAt != 0; }));
  EXPECT_EQ(ranAt, 1500u);
}

// A reset goes back to the wall clock with the scale given: the clock moves by itself again.
TEST_F(VirtualTimeTest, AResetGoesBackToTheWallClock) {
  world.Reset(1e6);
  EXPECT_FALSE(world.VirtualTime());
  EXPECT_FALSE(world.WaitOnClock(1000, [] { return false; }));
  EXPECT_GE(world.Now(), 1000u);
}

}  // namespace
}  // namespace cardble::sim::test
