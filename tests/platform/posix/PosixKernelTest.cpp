#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>

#include "platform/posix/PosixKernel.h"
#include "robustness/AllocationFailure.h"

namespace cardble::posix {
namespace {

TEST(PosixKernelTest, EventsKeepTheirSignalAsTheirResetModeSays) {
  PosixKernel kernel;
  // The first argument selects manual reset and the second the initial state: this event starts
  // set and is cleared by the first wait that succeeds.
  const Handle automatic = kernel.CreateEvent(false, true);
  const Handle manual = kernel.CreateEvent(true, false);
  ASSERT_GE(automatic, PosixKernel::kFirstHandle);
  EXPECT_EQ(kernel.WaitForSingleObjectEx(automatic, 0, false), kWaitObject0);
  EXPECT_EQ(kernel.WaitForSingleObjectEx(automatic, 1, true), kWaitTimeout);  // consumed
  EXPECT_EQ(kernel.WaitForSingleObjectEx(manual, 1, false), kWaitTimeout);
  EXPECT_TRUE(kernel.SetEvent(manual));
  EXPECT_EQ(kernel.WaitForSingleObjectEx(manual, 0, false), kWaitObject0);
  EXPECT_EQ(kernel.WaitForSingleObjectEx(manual, kInfinite, false), kWaitObject0);  // kept

  EXPECT_TRUE(kernel.CloseEvent(manual));
  // A closed handle is refused by a second close, by a set and by a wait, which fails at once
  // instead of timing out.
  EXPECT_FALSE(kernel.CloseEvent(manual));
  EXPECT_FALSE(kernel.SetEvent(manual));
  EXPECT_EQ(kernel.WaitForSingleObjectEx(manual, 0, false), kWaitFailed);
  EXPECT_TRUE(kernel.CloseEvent(automatic));
}

TEST(PosixKernelTest, AWaitEndsWhenAnotherThreadSetsTheEvent) {
  PosixKernel kernel;
  const Handle event = kernel.CreateEvent(false, false);
  std::atomic<bool> wasCurrent{false};
  Handle thread = kInvalidHandle;
  std::atomic<Handle> self{kInvalidHandle};
  thread = kernel.StartThread([&] {
    // The new thread may run before StartThread has returned its handle, so it spins until the
    // test publishes the handle through the atomic. Reading the plain variable here would be a
    // data race.
    while (self == kInvalidHandle) {
    }
    wasCurrent = kernel.IsCurrentThread(self);
    kernel.SetEvent(event);
  });
  ASSERT_NE(thread, kInvalidHandle);
  self = thread;
  EXPECT_EQ(kernel.WaitForSingleObjectEx(event, kInfinite, false), kWaitObject0);
  kernel.JoinThread(thread);
  EXPECT_TRUE(wasCurrent);
  EXPECT_FALSE(kernel.IsCurrentThread(thread));  // released by the join
  kernel.CloseEvent(event);
}

// Whichever allocation of a start fails, the start answers an invalid handle and no thread runs,
// or the thread runs and is joined; the process goes on (a started thread whose entry could not be
// made used to end it).
TEST(PosixKernelTest, AStartThatCannotAllocateAnswersAnInvalidHandle) {
  PosixKernel kernel;
  constexpr int kMaxFailurePoints = 100;
  int n = 1;
  for (; n <= kMaxFailurePoints; ++n) {
    std::atomic<bool> ran{false};
    std::function<void()> body = [&ran] { ran = true; };
    test::FailingAllocation failing(n);
    const Handle thread = kernel.StartThread(std::move(body));
    failing.Disarm();
    if (thread == kInvalidHandle) {
      EXPECT_TRUE(failing.Failed()) << n;
      EXPECT_FALSE(ran) << n;
      continue;
    }
    kernel.JoinThread(thread);
    EXPECT_TRUE(ran) << n;
    if (!failing.Failed()) break;
  }
  EXPECT_GT(n, 1) << "the start allocates";
  EXPECT_LE(n, kMaxFailurePoints) << "a start that meets no failure";
}

TEST(PosixKernelTest, TheTickCountAdvancesAtLeastBySleeps) {
  PosixKernel kernel;
  const std::uint32_t before = kernel.GetTickCount();
  kernel.Sleep(20);
  // The cast keeps the difference right when the 32-bit count wraps: from 0xFFFFFFF0 to 0x10 still
  // gives 32.
  EXPECT_GE(static_cast<std::uint32_t>(kernel.GetTickCount() - before), 20u);
}

TEST(PosixKernelTest, EnvironmentVariablesAnswerAsWindowsDoes) {
  PosixKernel kernel;
  setenv("CARDBLE_POSIX_TEST", "abcd", 1);
  char buffer[8] = {};
  // Four bytes cannot hold "abcd" and its terminator, so the answer is 5, terminator included.
  // With enough room the answer is 4, the length without it.
  EXPECT_EQ(kernel.GetEnvironmentVariable("CARDBLE_POSIX_TEST", buffer, 4), 5u);  // size needed
  EXPECT_EQ(kernel.GetEnvironmentVariable("CARDBLE_POSIX_TEST", buffer, sizeof buffer), 4u);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(kernel.GetEnvironmentVariable("CARDBLE_POSIX_TEST_ABSENT", buffer, sizeof buffer), 0u);
  unsetenv("CARDBLE_POSIX_TEST");
}

}  // namespace
}  // namespace cardble::posix
