// The check that no library lock is held while the host is called: each thread knows the
// library locks it holds, and Deliver and Report end the process when entered with one.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "base/LibraryMutex.h"
#include "support/TestReader.h"

namespace cardble {
namespace {

class HostCaller : public test::TestReader {
 public:
  using TestReader::TestReader;
  using TorvexOverGatt::Deliver;
  using TorvexOverGatt::Report;
};

TEST(LibraryMutex, EachThreadKnowsOnlyTheLocksItHolds) {
#if !defined(CARDBLE_LOCK_CHECKS)
  GTEST_SKIP() << "built without lock checks";
#endif
  LibraryMutex first;
  LibraryMutex second;
  EXPECT_FALSE(LibraryMutex::AnyHeldByThisThread());
  {
    std::lock_guard holdFirst(first);
    std::lock_guard holdSecond(second);
    EXPECT_TRUE(LibraryMutex::AnyHeldByThisThread());
    bool elsewhere = true;
    std::thread([&] { elsewhere = LibraryMutex::AnyHeldByThisThread(); }).join();
    EXPECT_FALSE(elsewhere);
  }
  EXPECT_FALSE(LibraryMutex::AnyHeldByThisThread()) << "both released";
}

TEST(LibraryMutexDeathTest, HostCallbacksEnteredWithALockHeldEndTheProcess) {
#if !defined(CARDBLE_LOCK_CHECKS)
  GTEST_SKIP() << "built without lock checks";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HostCaller connection(nullptr);
  const unsigned char event[] = {0x01, 0x01};
  LibraryMutex lock;
  EXPECT_DEATH(
      {
        std::lock_guard hold(lock);
        connection.Deliver(event, sizeof event);
      },
      "dataCallback entered with a library lock held");
  EXPECT_DEATH(
      {
        std::lock_guard hold(lock);
        connection.Report(17, "time out for swipe end");
      },
      "listener entered with a library lock held");
  connection.Deliver(event, sizeof event);  // no lock held: no check fails
  connection.Report(17, "time out for swipe end");
}

}  // namespace
}  // namespace cardble
