// The connection's life on a stopped simulated clock: only the test moves time, so every pause
// the library makes shows as time the test had to advance.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gatt/CharacteristicUuids.h"
#include "platform/sim/SimWorld.h"
#include "support/HostRecorder.h"
#include "support/ReaderWorlds.h"
#include "support/TestReader.h"

namespace cardble {
namespace {

using sim::Operation;
using sim::SimWorld;
using test::TestReader;

// CloseDevice's own pauses; a destruction that had to sit out a poll or subscribe pause would
// need far more: a poll pause is 5000 ms, the subscribe pauses left are many 2000 ms. The margin
// absorbs threads that are slow to react to each step of the clock.
constexpr std::uint32_t kClosePausesMs = 1000;
constexpr std::uint32_t kPromptDestructionMs = kClosePausesMs + 2000;

class Lifecycle : public testing::Test {
 protected:
  void SetUp() override {
    world.Reset();
    world.SetTimeScale(0);
    device = world.AddDevice(test::TorvexDevice("Alpha", test::TorvexShape::kB));
    name = test::EnumerateConnectionNames().at(0);
  }
  void TearDown() override { EXPECT_TRUE(test::WorldIsClean()); }

  TestReader* Open() {
    TestReader* reader = TestReader::OpenOn(name);
    if (reader != nullptr) host.Attach(reader);
    return reader;
  }
  bool WaitForPolls(int count) {
    return test::AdvanceUntil([&] { return world.CallCount(Operation::kPresence) >= count; }) <
           600000;
  }
  void Notify(std::uint8_t value) { world.Notify(device, sim::LongUuid(Char0202Uuid), {value}); }

  SimWorld& world = SimWorld::Instance();
  int device = -1;
  std::string name;
  test::HostRecorder host;
};

TEST_F(Lifecycle, StreamsNotificationsInOrderThenClosesPromptly) {
  TestReader* reader = Open();
  ASSERT_NE(reader, nullptr);
  for (int i = 0; i < 50; ++i) Notify(static_cast<std::uint8_t>(i));
  ASSERT_TRUE(host.WaitForDeliveries(50));
  const std::vector<test::HostRecorder::Delivery> deliveries = host.Deliveries();
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(deliveries[i].connection, reader);
    EXPECT_EQ(deliveries[i].bytes, std::vector<std::uint8_t>{static_cast<std::uint8_t>(i)});
  }
  EXPECT_LT(test::DestroyWhileAdvancing(reader), kPromptDestructionMs);
  EXPECT_TRUE(host.Disconnects().empty());
}

TEST_F(Lifecycle, DestructionWakesThePollPause) {
  TestReader* reader = Open();
  ASSERT_NE(reader, nullptr);
  ASSERT_TRUE(WaitForPolls(2));  // the worker now sits in a fresh 5000 ms pause
  EXPECT_LT(test::DestroyWhileAdvancing(reader), kPromptDestructionMs);
  EXPECT_TRUE(host.Disconnects().empty());
}

TEST_F(Lifecycle, AGoneDeviceIsReportedOnceWithinOnePoll) {
  TestReader* reader = Open();
  ASSERT_NE(reader, nullptr);
  ASSERT_TRUE(WaitForPolls(1));
  const int pollsBefore = world.CallCount(Operation::kPresence);
  world.SetPresent(device, false);
  test::AdvanceUntil([&] { return !host.Disconnects().empty(); });
  EXPECT_EQ(world.CallCount(Operation::kPresence), pollsBefore + 1);  // the very next poll
  test::AdvanceUntil([&] { return reader->workerThread == 0; });
  world.Advance(3 * TestReader::kPresencePollMs);
  const std::vector<test::HostRecorder::Disconnect> disconnects = host.Disconnects();
  ASSERT_EQ(disconnects.size(), 1u);
  EXPECT_EQ(disconnects[0].name, "dummy");
  EXPECT_EQ(disconnects[0].event, 1);
  EXPECT_EQ(disconnects[0].context, &host);
  test::DestroyWhileAdvancing(reader);
}

TEST_F(Lifecycle, AFailedSubscribeFailsTheOpenAndNeverReportsAGoneDevice) {
  world.SetPresent(device, false);  // its notifications cannot be switched on either
  world.SetTimeScale(1000);
  TestReader* reader = TestReader::Build(name);
  ASSERT_NE(reader, nullptr);
  host.Attach(reader);
  EXPECT_FALSE(reader->Open());
  EXPECT_EQ(reader->subscribeCalls, 1);
  EXPECT_EQ(world.CallCount(Operation::kRegister), TestReader::kSubscribeAttempts);
  reader->DestroyConnection(1);
  EXPECT_EQ(world.CallCount(Operation::kPresence), 0);
  EXPECT_TRUE(host.Disconnects().empty());
}

// The clock moves only by the open wait itself: the opener then gives up without any further
// step, so the subscribe attempts still ahead cannot run out on a slow machine before the reader
// is destroyed.
TEST_F(Lifecycle, DestructionEndsASubscribeThatOutlastedTheOpenWait) {
  world.FailAlways(device, Operation::kDescriptorWrite, std::nullopt, kInvalidParameter);
  TestReader* reader = TestReader::Build(name);
  ASSERT_NE(reader, nullptr);
  std::atomic<int> opened{-1};
  std::thread opener([&] { opened = reader->Open(); });
  test::AdvanceUntil([&] { return world.CallCount(Operation::kDescriptorWrite) >= 1; });
  world.Advance(TestReader::kOpenWaitMs);
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (opened < 0 && std::chrono::steady_clock::now() < bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  opener.join();
  EXPECT_EQ(opened, 0);
  EXPECT_LT(world.CallCount(Operation::kDescriptorWrite), TestReader::kSubscribeAttempts);
  EXPECT_LT(test::DestroyWhileAdvancing(reader), kPromptDestructionMs);
  EXPECT_LT(world.CallCount(Operation::kDescriptorWrite), TestReader::kSubscribeAttempts);
}

TEST_F(Lifecycle, DestructionFromTheDisconnectCallback) {
  TestReader* reader = Open();
  ASSERT_NE(reader, nullptr);
  host.SetDisconnectAction([reader] { reader->DestroyConnection(1); });
  world.SetPresent(device, false);
  EXPECT_LT(test::AdvanceUntil(test::WorldIsClean),
            TestReader::kPresencePollMs + kPromptDestructionMs);
  EXPECT_EQ(host.Disconnects().size(), 1u);
}

TEST_F(Lifecycle, DestructionFromTheDataCallbackEndsEveryDelivery) {
  TestReader* reader = Open();
  ASSERT_NE(reader, nullptr);
  host.SetDataAction([](iConnection* connection) { connection->DestroyConnection(1); });
  Notify(1);
  Notify(2);
  Notify(3);
  EXPECT_LT(test::AdvanceUntil(test::WorldIsClean), kPromptDestructionMs);
  world.WaitForIdle();
  EXPECT_EQ(host.Deliveries().size(), 1u);
}

// A platform that refuses to end an event registration may still call back with the device
// record: the record is kept, silent, instead of being freed under the platform's feet.
TEST(LifecycleRefusedUnregistration, KeepsTheDeviceRecordAndCallsNoHandler) {
  SimWorld& world = SimWorld::Instance();
  world.Reset();
  world.SetTimeScale(0);
  const int device = world.AddDevice(test::TorvexDevice("Alpha", test::TorvexShape::kB));
  TestReader* reader = TestReader::OpenOn(test::EnumerateConnectionNames().at(0));
  ASSERT_NE(reader, nullptr);
  test::HostRecorder host;
  host.Attach(reader);
  // Switching off fails as well, so the reader keeps notifying the live registration.
  world.FailAlways(device, Operation::kUnregister, std::nullopt, kInvalidParameter);
  world.FailAlways(device, Operation::kDescriptorWrite, std::nullopt, kInvalidParameter);
  test::DestroyWhileAdvancing(reader);
  EXPECT_EQ(world.LiveRegistrations(), 1);
  world.Notify(device, sim::LongUuid(Char0202Uuid), {0x01});
  world.WaitForIdle();
  EXPECT_TRUE(host.Deliveries().empty());
  world.Reset();
}

}  // namespace
}  // namespace cardble
