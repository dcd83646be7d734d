// The connection's life on a stopped simulated clock: only the test moves time, so every pause
// the library makes shows as time the test had to advance.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "gatt/CharacteristicUuids.h"
#include "platform/sim/SimWorld.h"
#include "support/HostRecorder.h"
#include "support/OwnProcess.h"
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
  // A test that fails half-way still leaves nothing open for the tests after it.
  void TearDown() override {
    if (TestReader* left = Disown()) test::DestroyWhileAdvancing(left);
    EXPECT_TRUE(test::WorldIsClean());
  }

  // The reader is the fixture's until a test destroys it (Destroy, or Disown and then its own
  // way, from whichever thread is first).
  TestReader* Open() {
    TestReader* reader = TestReader::OpenOn(name);
    if (reader != nullptr) host.Attach(reader);
    owned_ = reader;
    return reader;
  }
  TestReader* Build() {
    owned_ = TestReader::Build(name);
    return owned_;
  }
  TestReader* Disown() { return owned_.exchange(nullptr); }
  std::uint32_t Destroy() { return test::DestroyWhileAdvancing(Disown()); }
  bool WaitForPolls(int count) {
    return test::AdvanceUntil([&] { return world.CallCount(Operation::kPresence) >= count; }) <
           600000;
  }
  // A reader opened without the host's callbacks, whose device the second poll finds gone; null
  // when that does not happen.
  TestReader* OpenThenLoseTheDeviceWithoutACallback() {
    TestReader* reader = TestReader::OpenOn(name);
    if (reader == nullptr) return nullptr;
    const bool firstPoll = WaitForPolls(1);
    world.SetPresent(device, false);
    if (firstPoll && WaitForPolls(2)) return reader;
    test::DestroyWhileAdvancing(reader);
    return nullptr;
  }
  void Notify(std::uint8_t value) { world.Notify(device, sim::LongUuid(Char0202Uuid), {value}); }

  SimWorld& world = SimWorld::Instance();
  int device = -1;
  std::string name;
  test::HostRecorder host;

 private:
  std::atomic<TestReader*> owned_{nullptr};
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
  EXPECT_LT(Destroy(), kPromptDestructionMs);
  EXPECT_TRUE(host.Disconnects().empty());
}

TEST_F(Lifecycle, DestructionWakesThePollPause) {
  TestReader* reader = Open();
  ASSERT_NE(reader, nullptr);
  ASSERT_TRUE(WaitForPolls(2));  // the worker now sits in a fresh 5000 ms pause
  EXPECT_LT(Destroy(), kPromptDestructionMs);
  EXPECT_TRUE(host.Disconnects().empty());
}

TEST_F(Lifecycle, AGoneDeviceIsReportedOnceWithinOnePoll) {
  TestReader* reader = Open();
  ASSERT_NE(reader, nullptr);
  ASSERT_TRUE(WaitForPolls(1));
  const int pollsBefore = world.CallCount(Operation::kPresence);
  const int queriesBefore = world.CallCount(Operation::kDeviceQuery);
  world.SetPresent(device, false);
  test::AdvanceUntil([&] { return !host.Disconnects().empty(); });
  EXPECT_EQ(world.CallCount(Operation::kPresence), pollsBefore + 1);  // the very next poll
  test::AdvanceUntil([&] { return reader->workerThread == 0; });
  world.Advance(3 * TestReader::kPresencePollMs);
  // A status marked disconnected is definite: the list is not asked for again, then or later.
  EXPECT_EQ(world.CallCount(Operation::kDeviceQuery), queriesBefore + 1);
  const std::vector<test::HostRecorder::Disconnect> disconnects = host.Disconnects();
  ASSERT_EQ(disconnects.size(), 1u);
  EXPECT_EQ(disconnects[0].name, "dummy");
  EXPECT_EQ(disconnects[0].event, 1);
  EXPECT_EQ(disconnects[0].context, &host);
  Destroy();
}

TEST_F(Lifecycle, ASecondOpenAnswersTheSubscriptionAndStartsNothing) {
  TestReader* reader = Open();
  ASSERT_NE(reader, nullptr);
  const int threads = world.LiveThreads();
  const int registrations = world.CallCount(Operation::kRegister);
  EXPECT_TRUE(reader->Open());
  EXPECT_EQ(world.LiveThreads(), threads);
  EXPECT_EQ(world.CallCount(Operation::kRegister), registrations);
  EXPECT_EQ(reader->subscribeCalls, 1);
  Notify(7);
  world.WaitForIdle();
  EXPECT_EQ(host.Deliveries().size(), 1u);
  reader->subscribed = 0;  // as after a Subscribe that failed
  EXPECT_FALSE(reader->Open());
  EXPECT_EQ(world.LiveThreads(), threads);
  Destroy();
}

// The host sets disconnectCallback only after OpenConnection has returned; a device that went
// before that is still reported, once, and is not polled again meanwhile. The host stores the
// callback as an atomic with release order, the context first, since the worker is looking.
TEST_F(Lifecycle, ADeviceGoneBeforeTheCallbackIsSetIsReportedOnceItIs) {
  TestReader* reader = OpenThenLoseTheDeviceWithoutACallback();
  ASSERT_NE(reader, nullptr);
  const int polls = world.CallCount(Operation::kDeviceQuery);
  world.Advance(3 * TestReader::kPresencePollMs);
  reader->disconnectContext = &host;
  std::atomic_ref<DisconnectCallback>(reader->disconnectCallback)
      .store(&test::HostRecorder::OnDisconnect, std::memory_order_release);
  test::AdvanceUntil([&] { return reader->workerThread == 0; });
  world.Advance(3 * TestReader::kPresencePollMs);
  const std::vector<test::HostRecorder::Disconnect> disconnects = host.Disconnects();
  ASSERT_EQ(disconnects.size(), 1u);
  EXPECT_EQ(disconnects[0].context, &host);
  EXPECT_EQ(world.CallCount(Operation::kDeviceQuery), polls);
  EXPECT_LT(test::DestroyWhileAdvancing(reader), kPromptDestructionMs);
}

TEST_F(Lifecycle, DestructionEndsTheWaitForADisconnectCallback) {
  TestReader* reader = OpenThenLoseTheDeviceWithoutACallback();
  ASSERT_NE(reader, nullptr);
  EXPECT_LT(test::DestroyWhileAdvancing(reader), kPromptDestructionMs);
}

// A device list that cannot be had during a poll is asked for again within that poll; only when
// every attempt fails does the device count as gone.
struct FailedQueryCase {
  const char* name;
  int failures;  // failed device-list queries in a row, from the second poll on
  bool gone;
};

void PrintTo(const FailedQueryCase& c, std::ostream* out) { *out << c.name; }

class LifecycleFailedQueries : public Lifecycle,
                               public testing::WithParamInterface<FailedQueryCase> {};

TEST_P(LifecycleFailedQueries, AreAskedAgainWithinThePoll) {
  const FailedQueryCase& c = GetParam();
  TestReader* reader = Open();
  ASSERT_NE(reader, nullptr);
  ASSERT_TRUE(WaitForPolls(1));
  const int queries = world.CallCount(Operation::kDeviceQuery);
  world.ScriptAnswers(std::nullopt, Operation::kDeviceQuery, std::nullopt,
                      std::vector<HResult>(static_cast<std::size_t>(c.failures), kNotFound));
  const int asked = std::min(c.failures + 1, TestReader::kPresenceQueryAttempts);
  const std::uint32_t took = test::AdvanceUntil(
      [&] { return world.CallCount(Operation::kDeviceQuery) >= queries + asked; });
  EXPECT_LT(took, 2 * TestReader::kPresencePollMs) << "all within the second poll";
  test::AdvanceUntil([&] { return !host.Disconnects().empty(); }, TestReader::kPresencePollMs / 2);
  EXPECT_EQ(host.Disconnects().size(), c.gone ? 1u : 0u);
  EXPECT_EQ(world.CallCount(Operation::kDeviceQuery), queries + asked) << "no more than that";
  Destroy();
}

INSTANTIATE_TEST_SUITE_P(
    Presence, LifecycleFailedQueries,
    testing::Values(FailedQueryCase{"OneFailure", 1, false},
                    FailedQueryCase{"AllButTheLastAttempt", TestReader::kPresenceQueryAttempts - 1,
                                    false},
                    FailedQueryCase{"EveryAttempt", TestReader::kPresenceQueryAttempts, true}),
    [](const testing::TestParamInfo<FailedQueryCase>& info) { return info.param.name; });

TEST_F(Lifecycle, AFailedSubscribeFailsTheOpenAndNeverReportsAGoneDevice) {
  world.SetPresent(device, false);  // its notifications cannot be switched on either
  world.SetTimeScale(1000);
  TestReader* reader = Build();
  ASSERT_NE(reader, nullptr);
  host.Attach(reader);
  EXPECT_FALSE(reader->Open());
  EXPECT_EQ(reader->subscribeCalls, 1);
  EXPECT_EQ(world.CallCount(Operation::kRegister), TestReader::kSubscribeAttempts);
  Disown()->DestroyConnection(1);
  EXPECT_EQ(world.CallCount(Operation::kPresence), 0);
  EXPECT_TRUE(host.Disconnects().empty());
}

// The clock moves only by the open wait itself: the opener then gives up without any further
// step, so the subscribe attempts still ahead cannot run out on a slow machine before the reader
// is destroyed.
TEST_F(Lifecycle, DestructionEndsASubscribeThatOutlastedTheOpenWait) {
  world.FailAlways(device, Operation::kDescriptorWrite, std::nullopt, kInvalidParameter);
  TestReader* reader = Build();
  ASSERT_NE(reader, nullptr);
  std::atomic<int> opened{-1};
  std::thread opener([&] { opened = reader->Open(); });
  test::AdvanceUntil([&] { return world.CallCount(Operation::kDescriptorWrite) >= 1; });
  world.Advance(TestReader::kOpenWaitMs);
  test::WaitInRealTime([&] { return opened >= 0; }, std::chrono::seconds(20));
  opener.join();
  EXPECT_EQ(opened, 0);
  EXPECT_LT(world.CallCount(Operation::kDescriptorWrite), TestReader::kSubscribeAttempts);
  EXPECT_LT(Destroy(), kPromptDestructionMs);
  EXPECT_LT(world.CallCount(Operation::kDescriptorWrite), TestReader::kSubscribeAttempts);
}

TEST_F(Lifecycle, DestructionFromTheDisconnectCallback) {
  TestReader* reader = Open();
  ASSERT_NE(reader, nullptr);
  host.SetDisconnectAction([this] {
    if (TestReader* mine = Disown()) mine->DestroyConnection(1);
  });
  world.SetPresent(device, false);
  EXPECT_LT(test::AdvanceUntil(test::WorldIsClean),
            TestReader::kPresencePollMs + kPromptDestructionMs);
  EXPECT_EQ(host.Disconnects().size(), 1u);
}

TEST_F(Lifecycle, DestructionFromTheDataCallbackEndsEveryDelivery) {
  TestReader* reader = Open();
  ASSERT_NE(reader, nullptr);
  host.SetDataAction([this](iConnection*) {
    if (TestReader* mine = Disown()) mine->DestroyConnection(1);
  });
  Notify(1);
  Notify(2);
  Notify(3);
  EXPECT_LT(test::AdvanceUntil(test::WorldIsClean), kPromptDestructionMs);
  world.WaitForIdle();
  EXPECT_EQ(host.Deliveries().size(), 1u);
}

// A platform that refuses to end an event registration may still call back with the connection:
// it is kept, silent, instead of being freed under the platform's feet. The kept connection stays
// in the simulated world for good, so each of these runs in a process of its own.

void KeptConnectionCallsNoHandler() {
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
}

TEST(LifecycleRefusedUnregistrationDeathTest, KeepsTheConnectionAndCallsNoHandler) {
  test::ExpectInOwnProcess(KeptConnectionCallsNoHandler);
}

// The host's data callback is slow, and meanwhile the host destroys the connection on a platform
// that refuses to end the registration. The block reader's handler goes on with the connection
// after the callback returns (it clears its store and wipes its assembly), so the whole connection
// must outlive it; AddressSanitizer sees any use of freed memory.
void KeptConnectionOutlivesARunningHandler() {
  SimWorld& world = SimWorld::Instance();
  world.Reset();
  world.SetTimeScale(0);
  const int device = world.AddDevice(test::TorvexDevice("Alpha", test::TorvexShape::kCWriteBack));
  iConnection* connection = OpenConnection(test::EnumerateConnectionNames().at(0).c_str());
  ASSERT_NE(connection, nullptr);
  test::HostRecorder host;
  host.Attach(connection);
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  host.SetDataAction([&entered, released](iConnection*) {
    entered.set_value();
    released.wait();
  });
  const sim::Bytes block = {0x00, 0x00, 0x02, 0xAA, 0xBB};  // the only block of a plain message
  world.QueueRead(device, sim::LongUuid(Char0201Uuid), block);
  world.Notify(device, sim::LongUuid(Char0202Uuid), {0x01, 0x00, 0x05, 0x00});
  entered.get_future().wait();
  world.FailAlways(device, Operation::kUnregister, std::nullopt, kInvalidParameter);
  test::DestroyWhileAdvancing(connection);
  host.SetDataAction(nullptr);
  release.set_value();
  world.WaitForIdle();
  world.QueueRead(device, sim::LongUuid(Char0201Uuid), block);
  world.Notify(device, sim::LongUuid(Char0202Uuid), {0x01, 0x00, 0x05, 0x00});
  world.WaitForIdle();
  EXPECT_EQ(host.Deliveries().size(), 1u) << "silent once destroyed";
  EXPECT_TRUE(host.Events().empty());
}

TEST(LifecycleRefusedUnregistrationDeathTest, KeepsTheWholeConnectionUnderARunningHandler) {
  test::ExpectInOwnProcess(KeptConnectionOutlivesARunningHandler);
}

}  // namespace
}  // namespace cardble
