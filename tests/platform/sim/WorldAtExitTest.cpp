// At a program's exit the world's notification thread has ended before the exit goes on, so that
// no thread of the world is still ending while the process ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/sim/SimWorld.h"

#if defined(_WIN32)
#include <windows.h>
//
#include <tlhelp32.h>
#else
#include <filesystem>
#endif

namespace cardble::sim::test {
namespace {

int ThreadsOfThisProcess() {
  int count = 0;
#if defined(_WIN32)
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  CloseHandle(snapshot);
#else
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
#endif
  return count;
}

int threadsWithoutTheWorld = 0;
int failedCheck = 0;  // the exit code: which check failed, 0 when none did
std::atomic<bool> delivering{false};

// The program exits while a notification is still being handed over: the exit waits for it, and
// for the thread's end, before it goes on.
TEST(WorldAtExitTest, NotificationThreadHasEndedWhenTheNextExitHandlerRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        threadsWithoutTheWorld = ThreadsOfThisProcess();
        // Given before the world exists, so it runs right after the world's own handler.
        std::atexit([] {
          if (failedCheck == 0 && ThreadsOfThisProcess() != threadsWithoutTheWorld) failedCheck = 2;
          std::_Exit(failedCheck);
        });
        SimWorld::Instance().Post([] {
          delivering = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        });
        while (!delivering) std::this_thread::yield();
        if (ThreadsOfThisProcess() != threadsWithoutTheWorld + 1) failedCheck = 1;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace cardble::sim::test
