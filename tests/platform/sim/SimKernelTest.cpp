// Kernel services of the simulated platform: the simulated clock with its scale and Advance,
// timed waits and sleeps on it, events, threads, appended files and the environment.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <string>

#include "platform/sim/SimPlatform.h"
#include "support/ProcessEnvironment.h"

namespace cardble::sim::test {
namespace {

constexpr auto kGenerous = std::chrono::seconds(10);  // only ever waited out when a test fails

// Every test shares the one SimWorld instance, so SetUp resets it and stops its clock before the
// body runs. TearDown then checks that no handle and no thread is left over, which means a test
// must close and join what it opened or it fails here itself instead of disturbing a later test.
class SimKernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.Reset();
    world.SetTimeScale(0);  // only Advance moves the clock
  }
  void TearDown() override {
    EXPECT_EQ(world.OpenHandles(), 0);
    EXPECT_EQ(world.LiveThreads(), 0);
  }

  SimWorld& world = SimWorld::Instance();
  Platform& platform = ThePlatform();
};

TEST_F(SimKernelTest, SleepEndsOnceAdvancePassesItsDeadline) {
  std::atomic<bool> woke{false};
  std::atomic<std::uint32_t> slept{0};
  auto sleeper = std::async(std::launch::async, [&] {
    // The start is read on the sleeping thread because some steps may have passed before that
    // thread runs; the sleep is measured from its own beginning.
    const std::uint32_t start = platform.GetTickCount();
    platform.Sleep(5000);
    // The result is stored before woke is set, so whoever sees woke as true also sees the time
    // slept.
    slept = platform.GetTickCount() - start;
    woke = true;
  });
  // The clock stands still between steps, so the sleeper can only wake through Advance.
  for (int step = 0; step < 1000 && !woke; ++step) {
    // The deadline counts from the moment the sleeper calls Sleep, which may come late, so one
    // Advance(5000) could pass too early and leave it asleep. Up to 1000 steps of 100 ms give
    // 100000 ms, twenty times what the sleep needs.
    world.Advance(100);
    // The real pause gives the sleeper a chance to run between two steps.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(sleeper.wait_for(kGenerous), std::future_status::ready);
  // A lower bound is all that holds: the clock moves in steps of 100 and may move on before the
  // sleeper reads it again.
  EXPECT_GE(slept, 5000u);
}

TEST_F(SimKernelTest, RaisingTheScaleWakesATimedWait) {
  // Nobody sets this event, so the wait can end only by its timeout.
  const Handle event = platform.CreateEvent(false, false);
  auto waiter = std::async(std::launch::async,
                           [&] { return platform.WaitForSingleObjectEx(event, 260000, true); });
  // 50 real milliseconds without an answer show that the wait is blocked while the clock stands
  // still.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // The wait is already blocked here. It has to notice the new scale and work out its remaining
  // time afresh; a real-time delay fixed on entry at scale 0 would not end.
  world.SetTimeScale(1e7);
  ASSERT_EQ(waiter.wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(waiter.get(), kWaitTimeout);
  EXPECT_GE(world.Now(), 260000u);
  platform.CloseHandle(event);
}

TEST_F(SimKernelTest, ScaleChangesKeepTheTimeContinuous) {
  // Reset has put the clock at 0, so advancing by 1000 gives exactly 1000.
  world.Advance(1000);
  EXPECT_EQ(platform.GetTickCount(), 1000u);
  world.SetTimeScale(1000);
  const std::uint32_t running = world.Now();
  // Real time may pass between the two calls, so the running clock can be checked only against a
  // lower bound: it goes on from 1000 and does not start again.
  EXPECT_GE(running, 1000u);
  world.SetTimeScale(0);
  const std::uint32_t stopped = world.Now();
  // Stopping keeps the time reached under the old scale, and two equal readings afterwards show
  // that the clock stands.
  EXPECT_GE(stopped, running);
  EXPECT_EQ(world.Now(), stopped);
  world.SetTimeScale(-1);  // ignored
  EXPECT_EQ(world.TimeScale(), 0);
}

TEST_F(SimKernelTest, TickCountWrapsAt32Bits) {
  world.Advance(0xFFFFFFFFu);
  EXPECT_EQ(platform.GetTickCount(), 0xFFFFFFFFu);
  // 4294967295 + 2 is 4294967297, which is 1 modulo 2^32. An unsigned difference stays right
  // across the wrap: 1 - 0xFFFFFFFF gives 2.
  world.Advance(2);
  EXPECT_EQ(platform.GetTickCount(), 1u);
}

TEST_F(SimKernelTest, AutoResetAndManualResetEvents) {
  // The first argument asks for manual reset, the second for the initial state: this event starts
  // unset, the next one set. All waits below use a timeout of 0, so they poll and do not depend on
  // the stopped clock.
  const Handle automatic = platform.CreateEvent(false, false);
  const Handle manual = platform.CreateEvent(true, true);
  EXPECT_EQ(platform.WaitForSingleObjectEx(automatic, 0, false), kWaitTimeout);
  ASSERT_TRUE(platform.SetEvent(automatic));
  EXPECT_EQ(platform.WaitForSingleObjectEx(automatic, 0, false), kWaitObject0);
  // The successful wait before this one used up the signal of the auto-reset event.
  EXPECT_EQ(platform.WaitForSingleObjectEx(automatic, 0, false), kWaitTimeout);
  EXPECT_EQ(platform.WaitForSingleObjectEx(manual, 0, false), kWaitObject0);
  // A manual-reset event stays set after a wait, so the second wait succeeds as well.
  EXPECT_EQ(platform.WaitForSingleObjectEx(manual, 0, false), kWaitObject0);
  EXPECT_EQ(world.OpenHandles(), 2);
  platform.CloseHandle(automatic);
  platform.CloseHandle(manual);
  // A closed handle is told apart from an unset event: the answer is a failure, not a timeout.
  EXPECT_EQ(platform.WaitForSingleObjectEx(manual, 0, false), kWaitFailed);
}

TEST_F(SimKernelTest, ThreadsAreCountedAndKnowThemselves) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<bool> selfKnown;
  Handle thread = kInvalidHandle;
  // The thread needs its own handle, which exists only once StartThread has returned. It gets it
  // through this promise, since reading the variable thread from the body would race with the
  // assignment.
  std::promise<Handle> handed;
  // The future is shared because its get is const and can be called on a capture of a lambda that
  // is not mutable.
  thread = platform.StartThread([&, handle = handed.get_future().share()] {
    selfKnown.set_value(platform.IsCurrentThread(handle.get()));
    // Held here, the thread is certain to be alive when the test counts it.
    released.wait();
  });
  ASSERT_NE(thread, kInvalidHandle);
  handed.set_value(thread);
  EXPECT_TRUE(selfKnown.get_future().get());
  EXPECT_FALSE(platform.IsCurrentThread(thread));
  EXPECT_EQ(world.LiveThreads(), 1);
  // The release has to come before the join, or the join would wait for a thread that waits for
  // the test.
  release.set_value();
  // No CloseHandle follows, yet TearDown expects no open handles, so joining also has to settle
  // the thread's handle.
  platform.JoinThread(thread);
  EXPECT_EQ(world.LiveThreads(), 0);
}

TEST_F(SimKernelTest, EnvironmentOverridesTheProcessAndReportsSizes) {
  cardble::test::SetProcessEnvironment("CARDBLE_SIM_TEST_VAR", "process");
  char buffer[16] = {};
  EXPECT_EQ(platform.GetEnvironmentVariable("CARDBLE_SIM_TEST_VAR", buffer, sizeof buffer), 7u);
  EXPECT_STREQ(buffer, "process");
  world.SetEnvironment("CARDBLE_SIM_TEST_VAR", "2500");
  // With too little room the answer includes the terminator: "2500" needs 5 bytes. With enough
  // room it is the length without it, 4.
  EXPECT_EQ(platform.GetEnvironmentVariable("CARDBLE_SIM_TEST_VAR", buffer, 4), 5u);  // size needed
  EXPECT_EQ(platform.GetEnvironmentVariable("CARDBLE_SIM_TEST_VAR", buffer, 5), 4u);
  EXPECT_STREQ(buffer, "2500");
  // An empty override hides the variable instead of uncovering the process's value, which is still
  // "process"; the answer is 0.
  world.SetEnvironment("CARDBLE_SIM_TEST_VAR", std::nullopt);
  EXPECT_EQ(platform.GetEnvironmentVariable("CARDBLE_SIM_TEST_VAR", buffer, sizeof buffer), 0u);
}

TEST_F(SimKernelTest, TimedActionsRunOnceTheirTimeHasCome) {
  std::atomic<int> ran{0};
  // The two actions add 1 and 10, so the sum tells which of them has run.
  world.After(100, [&] { ++ran; });
  world.AddTimedScript(50, [&] { ran += 10; });
  world.Advance(100);
  world.WaitForIdle();
  EXPECT_EQ(ran, 1);  // the held script waits for StartTimedScripts
  // The script's 50 ms count from here, at time 100, so it is due at 150: not yet at 149, and at
  // 150 the sum becomes 1 + 10 = 11.
  world.StartTimedScripts();
  world.Advance(49);
  world.WaitForIdle();
  EXPECT_EQ(ran, 1);
  world.Advance(1);
  world.WaitForIdle();
  EXPECT_EQ(ran, 11);
}

// Appends land at the end, byte for byte, in memory or in the current folder; a file that cannot
// be opened (here: a folder of that name) or a scripted failure answers false and writes nothing.
class SimFileTest : public SimKernelTest {
 protected:
  void SetUp() override {
    SimKernelTest::SetUp();
    // The current folder belongs to the whole process, so it is kept here to be put back for the
    // tests that follow.
    previous_ = std::filesystem::current_path();
    std::random_device random;
    do {
      // create_directory answers false for a folder that already exists, so the loop draws numbers
      // until it has made a new one, and TearDown removes nothing that was there before.
      folder_ =
          std::filesystem::temp_directory_path() / ("cardble-append-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(folder_));
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    world.KeepFilesInMemory(true);
    // The folder is left before it is removed, as Windows refuses to delete the current folder of
    // a process.
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
    SimKernelTest::TearDown();
  }
  // Appends "ab\n\0" then "\r\nc" to path; whether both appends were answered true.
  bool AppendTwice(const char* path) {
    // The zero byte would cut the data short if it were taken for a string, and the line ends
    // would change if the file were opened in text mode.
    const char first[] = {'a', 'b', '\n', '\0'};
    const char second[] = {'\r', '\n', 'c'};
    const bool one = platform.AppendToFile(path, first, sizeof first);
    const bool two = platform.AppendToFile(path, second, sizeof second);
    // Both appends are made before the answers are combined, so a failed first one does not skip
    // the second.
    return one && two;
  }
  static Bytes Expected() { return {'a', 'b', '\n', '\0', '\r', '\n', 'c'}; }
  Bytes OnDisk(const char* path) const {
    // Binary mode keeps the line ends as stored. A missing file reads as empty bytes.
    std::ifstream file(folder_ / path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path previous_;
  std::filesystem::path folder_;
};

TEST_F(SimFileTest, AppendsInMemoryWithoutTouchingTheFolder) {
  world.KeepFilesInMemory(true);
  EXPECT_TRUE(AppendTwice("RFDUINO.log"));
  EXPECT_EQ(world.FileContents("RFDUINO.log"), Expected());
  EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::current_path()));
  world.Reset();
  EXPECT_TRUE(world.FileContents("RFDUINO.log").empty());
}

TEST_F(SimFileTest, AppendsToTheCurrentFolderRaw) {
  world.KeepFilesInMemory(false);
  EXPECT_TRUE(AppendTwice("RFDUINO.log"));
  EXPECT_EQ(OnDisk("RFDUINO.log"), Expected());
  // A file goes to one place or the other: written to disk, it has no contents in memory.
  EXPECT_TRUE(world.FileContents("RFDUINO.log").empty());
}

TEST_F(SimFileTest, AFileThatCannotBeOpenedOrAScriptedFailureWritesNothing) {
  world.KeepFilesInMemory(false);
  std::filesystem::create_directory("RFDUINO.log");
  const char byte = 'x';
  EXPECT_FALSE(platform.AppendToFile("RFDUINO.log", &byte, 1));
  world.KeepFilesInMemory(true);
  // The single answer 1 is used up by the next append, so the one after it succeeds.
  world.ScriptAnswers(std::nullopt, Operation::kAppendFile, std::nullopt, {1});
  EXPECT_FALSE(platform.AppendToFile("other.log", &byte, 1));
  EXPECT_TRUE(platform.AppendToFile("other.log", &byte, 1));
  // One 'x' instead of two shows that the failed append left nothing behind.
  EXPECT_EQ(world.FileContents("other.log"), Bytes{'x'});
}

}  // namespace
}  // namespace cardble::sim::test
