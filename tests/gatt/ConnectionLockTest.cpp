// The check that no connection lock is held while the host is called: each thread knows the
// connection locks it holds, and Deliver and Report end the process when entered with one.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "gatt/ConnectionLock.h"
#include "support/TestReader.h"

namespace cardble {
namespace {

class HostCaller : public test::TestReader {
 public:
  using TestReader::TestReader;
  using TorvexOverGatt::Deliver;
  using TorvexOverGatt::Report;
};

TEST(ConnectionLock, EachThreadKnowsOnlyTheLocksItHolds) {
#if !defined(CARDBLE_LOCK_CHECKS)
  GTEST_SKIP() << "built without lock checks";
#endif
  ConnectionLock first;
  ConnectionLock second;
  EXPECT_FALSE(ConnectionLock::AnyHeldByThisThread());
  {
    std::lock_guard holdFirst(first);
    std::lock_guard holdSecond(second);
    EXPECT_TRUE(ConnectionLock::AnyHeldByThisThread());
    bool elsewhere = true;
    std::thread([&] { elsewhere = ConnectionLock::AnyHeldByThisThread(); }).join();
    EXPECT_FALSE(elsewhere);
  }
  EXPECT_FALSE(ConnectionLock::AnyHeldByThisThread()) << "both released";
}

TEST(ConnectionLockDeathTest, HostCallbacksEnteredWithALockHeldEndTheProcess) {
#if !defined(CARDBLE_LOCK_CHECKS)
  GTEST_SKIP() << "built without lock checks";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HostCaller connection(nullptr);
  const unsigned char event[] = {0x01, 0x01};
  ConnectionLock lock;
  EXPECT_DEATH(
      {
        std::lock_guard hold(lock);
        connection.Deliver(event, sizeof event);
      },
      "Deliver entered with a connection lock held");
  EXPECT_DEATH(
      {
        std::lock_guard hold(lock);
        connection.Report(17, "time out for swipe end");
      },
      "Report entered with a connection lock held");
  connection.Deliver(event, sizeof event);  // no lock held: no check fails
  connection.Report(17, "time out for swipe end");
}

}  // namespace
}  // namespace cardble
