// Connections of every family destroyed, driven and enumerated around while the platform's
// threads are busy, each case looped. Every loop must end in bounded time, hand the host nothing
// once the destructor has returned and leave no thread, handle or registration behind. Run under
// ThreadSanitizer by CI (ctest -R Race).
#include <gmock/gmock.h>

#include <atomic>
#include <memory>
#include <thread>

#include "gatt/CharacteristicUuids.h"
#include "gatt/TorvexOverGatt.h"
#include "robustness/RobustnessTest.h"
#include "support/ReaderWorlds.h"
#include "support/TestReader.h"

namespace cardble::test {
namespace {

using sim::Bytes;

constexpr int kLoops = 10;
constexpr std::uint32_t kStreamed = 30;

bool HandsTheHostData(Family family) { return family != Family::kRFDuino; }

// Plays count good messages; answers what the host must be handed for them, in order.
std::vector<Bytes> PlayStream(Family family, int device, std::uint32_t count) {
  std::vector<Bytes> expected;
  for (std::uint32_t n = 0; n < count; ++n)
    if (std::optional<Bytes> bytes = PlayGoodMessage(family, device, n)) expected.push_back(*bytes);
  return expected;
}

std::vector<Bytes> BytesOf(const std::vector<HostRecorder::Delivery>& deliveries) {
  std::vector<Bytes> bytes;
  for (const HostRecorder::Delivery& delivery : deliveries) bytes.push_back(delivery.bytes);
  return bytes;
}

class RaceTest : public FamilyTest {
 protected:
  iConnection* OpenLoop(int loop, HostRecorder& host, int* device) {
    world.Reset();
    world.SetTimeScale(ScaleFor(GetParam()));
    iConnection* connection = OpenFamily(GetParam(), "Race" + std::to_string(loop), device);
    if (connection != nullptr) host.Attach(connection);
    return connection;
  }
};

TEST_P(RaceTest, RaceDestroyWhileTheReaderStreams) {
  for (int loop = 0; loop < kLoops; ++loop) {
    HostRecorder host;
    int device = -1;
    iConnection* connection = OpenLoop(loop, host, &device);
    ASSERT_NE(connection, nullptr);
    const std::vector<Bytes> expected = PlayStream(GetParam(), device, kStreamed);
    // A different point of the stream every loop.
    host.WaitForDeliveries(static_cast<std::size_t>(loop) * 2, std::chrono::milliseconds(200));
    connection->DestroyConnection(1);
    const std::vector<Bytes> before = BytesOf(host.Deliveries());
    world.WaitForIdle();
    EXPECT_EQ(BytesOf(host.Deliveries()), before) << "a delivery after the destructor returned";
    ASSERT_LE(before.size(), expected.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), expected.begin()))
        << "what arrived before the destruction is the stream's start, intact";
    EXPECT_TRUE(WaitFor(WorldIsClean)) << "loop " << loop;
  }
}

TEST_P(RaceTest, RaceDestroyFromInsideTheDataCallback) {
  if (!HandsTheHostData(GetParam())) GTEST_SKIP() << "the host is never called back";
  for (int loop = 0; loop < kLoops; ++loop) {
    HostRecorder host;
    int device = -1;
    iConnection* connection = OpenLoop(loop, host, &device);
    ASSERT_NE(connection, nullptr);
    host.SetDataAction([](iConnection* self) { self->DestroyConnection(1); });
    PlayStream(GetParam(), device, 5);
    ASSERT_TRUE(WaitFor(WorldIsClean)) << "loop " << loop;
    world.WaitForIdle();
    EXPECT_EQ(host.Deliveries().size(), 1u);
  }
}

TEST_P(RaceTest, RaceDestroyFromInsideTheDisconnectCallback) {
  for (int loop = 0; loop < kLoops; ++loop) {
    HostRecorder host;
    int device = -1;
    iConnection* connection = OpenLoop(loop, host, &device);
    ASSERT_NE(connection, nullptr);
    host.SetDisconnectAction([connection] { connection->DestroyConnection(1); });
    PlayStream(GetParam(), device, 3);
    world.SetPresent(device, false);
    ASSERT_TRUE(WaitFor([&] { return !host.Disconnects().empty(); })) << "loop " << loop;
    ASSERT_TRUE(WaitFor(WorldIsClean)) << "loop " << loop;
    EXPECT_EQ(host.Disconnects().size(), 1u);
  }
}

// Send and Receive from inside the data callback: no deadlock, and every message still arrives.
TEST_P(RaceTest, RaceSendAndReceiveFromInsideTheDataCallback) {
  if (!HandsTheHostData(GetParam())) GTEST_SKIP() << "the host is never called back";
  HostRecorder host;
  int device = -1;
  iConnection* connection = OpenLoop(0, host, &device);
  ASSERT_NE(connection, nullptr);
  OwnedConnection owned(connection);
  std::atomic<int> calls{0};
  host.SetDataAction([&calls](iConnection* self) {
    const unsigned char command[] = {0x00, 0x10, 0x20};
    self->Send(command, sizeof command, 0);
    unsigned char response[512];
    std::int32_t length = sizeof response;
    self->Receive(response, &length);
    ++calls;
  });
  std::vector<Bytes> expected;
  for (std::uint32_t n = 0; n < kStreamed; ++n) {
    // One at a time: a Receive inside the callback must not find the next message's block queued.
    expected.push_back(*PlayGoodMessage(GetParam(), device, n));
    ASSERT_TRUE(WaitFor([&] { return calls == static_cast<int>(n) + 1; })) << "message " << n;
  }
  world.WaitForIdle();
  EXPECT_EQ(BytesOf(host.Deliveries()), expected);
  EXPECT_EQ(calls, static_cast<int>(kStreamed));
  owned.release()->DestroyConnection(1);
}

// Subscriptions refused on every attempt, and the opener's wait running out while Subscribe sits
// in one of its retries: the factory destroys the connection there, and the open gives null.
TEST_P(RaceTest, RaceOpenGivesUpDuringSubscribeRetries) {
  if (GetParam() == Family::kRFDuino) GTEST_SKIP() << "subscribes once, without retries";
  for (int loop = 0; loop < kLoops; ++loop) {
    world.Reset();
    world.SetTimeScale(0);
    const int device = world.AddDevice(FamilyDevice(GetParam(), "Refusing"));
    const std::vector<std::string> names = EnumerateConnectionNames();
    ASSERT_EQ(names.size(), 1u);
    world.FailAlways(device, sim::Operation::kDescriptorWrite, std::nullopt,
                     kInsufficientAuthentication);
    SetGlobalFlag(FamilyGlobalFlag(GetParam()));
    std::atomic<bool> returned{false};
    iConnection* opened = nullptr;
    std::thread opener([&] {
      opened = OpenConnection(names[0].c_str());
      returned = true;
    });
    // A different attempt every loop.
    AdvanceUntil(
        [&] { return world.CallCount(sim::Operation::kDescriptorWrite) >= 1 + 2 * (loop % 4); });
    world.Advance(TorvexOverGatt::kOpenWaitMs);
    AdvanceUntil([&] { return returned.load(); });
    opener.join();
    SetGlobalFlag(0);
    EXPECT_EQ(opened, nullptr);
    EXPECT_TRUE(WaitFor(WorldIsClean)) << "loop " << loop;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, RaceTest, ::testing::ValuesIn(kEveryFamily), FamilyTestName);

class RaceAcrossFamilies : public RobustnessTest {
 protected:
  struct Open {
    Family family = Family::kTorvexB;
    int device = -1;
    iConnection* connection = nullptr;
    std::unique_ptr<HostRecorder> host = std::make_unique<HostRecorder>();
    std::vector<Bytes> expected;
  };

  // copies connections of every family, all open at once.
  std::vector<Open> OpenEveryFamily(int copies) {
    world.SetTimeScale(ScaleFor(Family::kTorvexCWriteBackPacks));
    std::vector<Open> opened;
    for (Family family : kEveryFamily)
      for (int copy = 0; copy < copies; ++copy) {
        Open open;
        open.family = family;
        open.connection =
            OpenFamily(family, FamilyName(family) + "-" + std::to_string(copy), &open.device);
        if (open.connection != nullptr) open.host->Attach(open.connection);
        opened.push_back(std::move(open));
      }
    return opened;
  }

  static void Stream(std::vector<Open>& opened, std::uint32_t count) {
    for (std::uint32_t n = 0; n < count; ++n)
      for (Open& open : opened)
        if (std::optional<Bytes> bytes = PlayGoodMessage(open.family, open.device, n))
          open.expected.push_back(*bytes);
  }

  static void ExpectEveryMessageOnceAndIntact(std::vector<Open>& opened) {
    for (Open& open : opened) {
      ASSERT_TRUE(open.host->WaitForDeliveries(open.expected.size(), kBound))
          << FamilyName(open.family);
      EXPECT_EQ(BytesOf(open.host->Deliveries()), open.expected) << FamilyName(open.family);
      EXPECT_TRUE(open.host->Events().empty()) << FamilyName(open.family);
    }
  }

  static void DestroyAll(std::vector<Open>& opened) {
    for (Open& open : opened) open.connection->DestroyConnection(1);
  }
};

TEST_F(RaceAcrossFamilies, RaceTwoConnectionsOfEveryFamilyAtOnce) {
  std::vector<Open> opened = OpenEveryFamily(2);
  for (const Open& open : opened) ASSERT_NE(open.connection, nullptr) << FamilyName(open.family);
  Stream(opened, kStreamed);
  ExpectEveryMessageOnceAndIntact(opened);
  DestroyAll(opened);
}

// EnumDevices rebuilds the maps the connections' presence polls read, on the host's thread.
TEST_F(RaceAcrossFamilies, RaceEnumDevicesWhileConnectionsPoll) {
  std::vector<Open> opened = OpenEveryFamily(1);
  for (const Open& open : opened) ASSERT_NE(open.connection, nullptr) << FamilyName(open.family);
  world.SetTimeScale(1000);  // a poll every 5 real ms; no pack message is played here
  for (int loop = 0; loop < kLoops * 5; ++loop) {
    EXPECT_EQ(EnumerateConnectionNames().size(), opened.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  world.SetTimeScale(ScaleFor(Family::kTorvexCWriteBackPacks));
  Stream(opened, 5);
  ExpectEveryMessageOnceAndIntact(opened);
  for (const Open& open : opened) EXPECT_TRUE(open.host->Disconnects().empty());
  DestroyAll(opened);
}

// The swipe-end watcher's time-out against the destructor: just before and just after 1800 ms.
class RaceSwipeEndWatcher : public RobustnessTest,
                            public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(RaceSwipeEndWatcher, RaceDestroyAroundTheTimeOut) {
  for (int loop = 0; loop < kLoops; ++loop) {
    world.Reset();
    world.SetTimeScale(0);
    world.Advance(1000);  // a machine that has been up a while
    HostRecorder host;
    int device = -1;
    iConnection* connection = OpenFamily(Family::kTorvexCWriteBackPacks, "Watcher", &device);
    ASSERT_NE(connection, nullptr);
    host.Attach(connection);
    world.Notify(device, sim::LongUuid(Char0201Uuid), Bytes{0x00, 0x00, 0x00, 0x10, 1, 2, 3, 4});
    world.WaitForIdle();
    world.Advance(GetParam());
    std::this_thread::sleep_for(std::chrono::microseconds(100 * loop));
    DestroyWhileAdvancing(connection);
    // The destruction's own pauses move the clock on too: a time-out may come before it returns.
    const std::size_t events = host.Events().size();
    EXPECT_LE(events, 1u);
    world.Advance(5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(host.Events().size(), events) << "a report after the destructor returned";
    EXPECT_TRUE(WaitFor(WorldIsClean)) << "loop " << loop;
  }
}

INSTANTIATE_TEST_SUITE_P(AroundTheTimeOut, RaceSwipeEndWatcher, ::testing::Values(1790u, 1810u));

}  // namespace
}  // namespace cardble::test
