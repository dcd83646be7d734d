// The platform failing underneath a connection (the table of every operation failing once, always
// and intermittently is FaultTableTest.cpp): subscriptions refused for want of authentication or
// encryption; devices that vanish mid-open, mid-block and mid-pack; reads answering more, fewer or
// no bytes; an event for an attribute nobody registered. Whatever fails must fail the way the
// library defines (a null open, a listener text with its code), nothing may crash or leak, and a
// connection that is still live must deliver its next message intact.
#include <gmock/gmock.h>

#include <chrono>
#include <optional>
#include <thread>
#include <tuple>

#include "gatt/CharacteristicUuids.h"
#include "gatt/TorvexOverGatt.h"
#include "robustness/RobustnessTest.h"
#include "support/ReaderWorlds.h"
#include "support/TestReader.h"

namespace cardble::test {
namespace {

using sim::Bytes;
using sim::Operation;

constexpr double kFastClock = 1000;  // fourteen subscribe attempts in about 30 real ms
constexpr int kRecoveryTries = 8;

bool IsKnownFailure(const HostRecorder::Event& event) {
  static const std::vector<std::string> kMessage = {
      "Decompress data error", "Decompress data length error", "Failed to get all packs",
      "time out for swipe end"};
  static const std::vector<std::string> kBlock = {"receive data failed",
                                                  "BLOCK DATA Cannot be exceed 512 bytes"};
  const auto& texts = event.code == 17 ? kMessage : kBlock;
  return (event.code == 17 || event.code == 255) && event.value == 0 &&
         std::find(texts.begin(), texts.end(), event.text) != texts.end();
}

void ExpectOnlyKnownFailures(const HostRecorder& host) {
  for (const HostRecorder::Event& event : host.Events())
    EXPECT_TRUE(IsKnownFailure(event)) << event.code << " " << event.text;
}

// Plays good messages until one arrives intact; false when none of kRecoveryTries does.
bool NextMessageArrivesIntact(Family family, int device, HostRecorder& host) {
  sim::SimWorld& world = sim::SimWorld::Instance();
  for (int attempt = 0; attempt < kRecoveryTries; ++attempt) {
    const std::size_t before = host.Deliveries().size();
    const Bytes expected = *PlayGoodMessage(family, device, 100 + attempt);
    world.WaitForIdle();
    host.WaitForDeliveries(before + 1, std::chrono::milliseconds(500));
    const auto deliveries = host.Deliveries();
    for (std::size_t i = before; i < deliveries.size(); ++i)
      if (deliveries[i].bytes == expected) return true;
  }
  return false;
}

// A read that failed leaves its value with the device: the host reads what is left.
void DrainReads(iConnection* connection) {
  for (int read = 0; read < kRecoveryTries; ++read) {
    unsigned char buffer[512];
    std::int32_t length = sizeof buffer;
    if (connection->Receive(buffer, &length) != 0 || length == 0) return;
  }
}

// Notifications refused on every attempt for want of authentication or encryption: the open
// fails after its fourteen attempts and leaves no registration, handle or thread.
class FaultSubscription : public RobustnessTest,
                          public ::testing::WithParamInterface<std::tuple<Family, HResult>> {};

std::string RefusalName(const ::testing::TestParamInfo<std::tuple<Family, HResult>>& info) {
  return FamilyName(std::get<0>(info.param)) +
         (std::get<1>(info.param) == kInsufficientAuthentication ? "Authentication" : "Encryption");
}

TEST_P(FaultSubscription, FaultEveryAttemptRefusedFailsTheOpenAfterFourteen) {
  const auto [family, answer] = GetParam();
  world.SetTimeScale(kFastClock);
  world.FailAlways(std::nullopt, Operation::kDescriptorWrite, std::nullopt, answer);
  EXPECT_EQ(OpenFamily(family, "Refusing"), nullptr);
  // TorvexC and the pack mode register their second handler in every attempt too.
  const bool twoHandlers = family == Family::kTorvexC || family == Family::kTorvexCWriteBackPacks;
  EXPECT_EQ(world.CallCount(Operation::kRegister),
            TorvexOverGatt::kSubscribeAttempts * (twoHandlers ? 2 : 1));
  EXPECT_EQ(world.LiveRegistrations(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    EveryRetryingFamily, FaultSubscription,
    ::testing::Combine(::testing::Values(Family::kTorvexB, Family::kTorvexC,
                                         Family::kTorvexBWriteBack, Family::kTorvexCWriteBack,
                                         Family::kTorvexCWriteBackPacks, Family::kOstrand,
                                         Family::kBrevan),
                       ::testing::Values(kInsufficientAuthentication, kInsufficientEncryption)),
    RefusalName);

class FaultDeviceGone : public FamilyTest {};

TEST_F(FaultDeviceGone, FaultDuringTheOpenGivesNull) {
  world.SetTimeScale(kFastClock);
  int device = world.AddDevice(FamilyDevice(Family::kOstrand, "Vanishing"));
  const std::vector<std::string> names = EnumerateConnectionNames();
  ASSERT_EQ(names.size(), 1u);
  world.SetPresent(device, false);
  world.SetOpenable(device, false);
  EXPECT_EQ(OpenConnection(names[0].c_str()), nullptr);
}

// The first block arrives, then the device goes before the second can be read.
TEST_P(FaultDeviceGone, FaultDuringABlockTransfer) {
  world.SetTimeScale(ScaleFor(GetParam()));
  int device = -1;
  HostRecorder host;
  iConnection* connection = OpenOwned(GetParam(), "Vanishing", &device);
  ASSERT_NE(connection, nullptr);
  host.Attach(connection);
  const Bytes first = Bytes(512, 0x5A);
  world.QueueRead(device, sim::LongUuid(Char0201Uuid), first);
  world.Notify(device, sim::LongUuid(Char0202Uuid), {0x01, 0x00, 0x00, 0x02});
  world.WaitForIdle();
  world.SetPresent(device, false);
  world.FailAlways(device, Operation::kRead, std::nullopt, kNotFound);
  world.Notify(device, sim::LongUuid(Char0202Uuid), {0x01, 0x01, 0x10, 0x00});
  ASSERT_TRUE(host.WaitForDisconnects(1));
  world.WaitForIdle();
  // The failed read ends the message as if its last block were empty: at most one outcome, and
  // nothing beyond the block that did arrive.
  EXPECT_LE(host.Deliveries().size() + host.Events().size(), 1u);
  for (const auto& delivery : host.Deliveries()) EXPECT_LE(delivery.bytes.size(), first.size());
  ExpectOnlyKnownFailures(host);
  Close(connection);
  EXPECT_EQ(host.Disconnects().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(BlockReaders, FaultDeviceGone,
                         ::testing::Values(Family::kTorvexCWriteBack, Family::kOstrand),
                         FamilyTestName);

// On a clock the test steps: the message's 1800 ms pass only as the test moves time, however
// slowly the machine delivers the pack.
TEST_F(FaultDeviceGone, FaultDuringAPackMessageTimesItOutOnce) {
  world.Reset(0);
  int device = -1;
  HostRecorder host;
  iConnection* connection = OpenOwned(Family::kTorvexCWriteBackPacks, "Vanishing", &device);
  ASSERT_NE(connection, nullptr);
  host.Attach(connection);
  world.Notify(device, sim::LongUuid(Char0201Uuid), Bytes{0x00, 0x00, 0x00, 0x30, 1, 2, 3});
  world.WaitForIdle();
  world.SetPresent(device, false);
  AdvanceUntil([&] { return !host.Disconnects().empty() && !host.Events().empty(); });
  AdvanceUntil([] { return false; }, 3000);  // another 3000 simulated ms
  EXPECT_EQ(host.Disconnects().size(), 1u);
  ASSERT_EQ(host.Events().size(), 1u);
  EXPECT_EQ(host.Events()[0].text, "time out for swipe end");
  EXPECT_EQ(host.Events()[0].code, 17);
  EXPECT_TRUE(host.Deliveries().empty());
  Close(connection);
}

// A 10-byte message announced, the read answering 12, 8 or no bytes. A value a few bytes longer
// than announced still fits the read's record: the reader takes the 10 bytes it asked for. A read
// that gives fewer bytes than announced, or none, fails the message: it is not whole.
struct ReadCase {
  const char* name;
  Family family;
  std::size_t answered;
  std::optional<Bytes> expected;  // what the host must be handed; none: "receive data failed"
};

std::string ReadCaseName(const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; }

class FaultReadLength : public RobustnessTest, public ::testing::WithParamInterface<ReadCase> {};

const Bytes kTenBytes = {0x00, 0x00, 0x07, 1, 2, 3, 4, 5, 6, 7};       // plain, untyped
const Bytes kTypedTenBytes = {0x02, 0x00, 0x07, 1, 2, 3, 4, 5, 6, 7};  // plain, typed

TEST_P(FaultReadLength, FaultMessageIsWholeOrFailedAndTheNextOneIsIntact) {
  const ReadCase& read = GetParam();
  const bool typed = read.family != Family::kTorvexCWriteBack;
  world.SetTimeScale(ScaleFor(read.family));
  int device = -1;
  HostRecorder host;
  iConnection* connection = OpenOwned(read.family, "Reader", &device);
  ASSERT_NE(connection, nullptr);
  host.Attach(connection);
  Bytes value = typed ? kTypedTenBytes : kTenBytes;
  value.resize(read.answered, 0xEE);
  world.QueueRead(device, sim::LongUuid(Char0201Uuid), value);
  world.Notify(device, sim::LongUuid(Char0202Uuid), {0x01, 0x00, 10, 0x00});
  ASSERT_TRUE(read.expected ? host.WaitForDeliveries(1) : host.WaitForEvents(1));
  world.WaitForIdle();
  if (read.expected) {
    ASSERT_EQ(host.Deliveries().size(), 1u);
    EXPECT_EQ(host.Deliveries()[0].bytes, *read.expected);
    EXPECT_TRUE(host.Events().empty());
  } else {
    EXPECT_TRUE(host.Deliveries().empty());
    ASSERT_EQ(host.Events().size(), 1u);
    EXPECT_EQ(host.Events()[0].text, "receive data failed");
    EXPECT_EQ(host.Events()[0].code, 255);
  }
  DrainReads(connection);
  const std::size_t events = host.Events().size();
  EXPECT_TRUE(NextMessageArrivesIntact(read.family, device, host));
  EXPECT_EQ(host.Events().size(), events);
  Close(connection);
}

INSTANTIATE_TEST_SUITE_P(
    MoreFewerNone, FaultReadLength,
    ::testing::Values(ReadCase{"TorvexMore", Family::kTorvexCWriteBack, 12, kTenBytes},
                      ReadCase{"TorvexFewer", Family::kTorvexCWriteBack, 8, std::nullopt},
                      ReadCase{"TorvexNone", Family::kTorvexCWriteBack, 0, std::nullopt},
                      ReadCase{"OstrandMore", Family::kOstrand, 12,
                               Bytes{0x02, 1, 2, 3, 4, 5, 6, 7}},
                      ReadCase{"OstrandFewer", Family::kOstrand, 8, std::nullopt},
                      ReadCase{"OstrandNone", Family::kOstrand, 0, std::nullopt}),
    ReadCaseName);

TEST_F(RobustnessTest, FaultEventForAnUnregisteredAttributeReachesNoHandler) {
  world.SetTimeScale(ScaleFor(Family::kTorvexCWriteBack));
  int device = -1;
  HostRecorder host;
  iConnection* connection = OpenOwned(Family::kTorvexCWriteBack, "Reader", &device);
  ASSERT_NE(connection, nullptr);
  host.Attach(connection);
  BthLeGattCharacteristicValue value{4, {0x00}};
  BluetoothGattValueChangedEvent event{0xBEEF, 4, &value};
  OnValueChanged(0, &event, dynamic_cast<TorvexOverGatt*>(connection)->deviceContext);
  EXPECT_TRUE(host.Deliveries().empty());
  EXPECT_TRUE(NextMessageArrivesIntact(Family::kTorvexCWriteBack, device, host));
  Close(connection);
}

// A machine's tick count passes 0 once every 49.7 days, and a fresh simulated clock starts there:
// a message whose first pack arrives at tick 0 still has its full 1800 ms.
TEST_F(RobustnessTest, FaultPackMessageBegunAtTickZeroHasItsFullTimeOut) {
  world.Reset(0);  // stopped from 0: no real time passes on the clock before the first pack
  int device = -1;
  HostRecorder host;
  iConnection* connection = OpenOwned(Family::kTorvexCWriteBackPacks, "Reader", &device);
  ASSERT_NE(connection, nullptr);
  host.Attach(connection);
  ASSERT_EQ(world.Now(), 0u);
  world.Notify(device, sim::LongUuid(Char0201Uuid), Bytes{0x00, 0x00, 0x00, 0x10, 1, 2, 3, 4});
  world.WaitForIdle();
  AdvanceUntil([] { return false; }, 1000);
  EXPECT_TRUE(host.Events().empty()) << "timed out " << world.Now() << " ms after its first pack";
  Close(connection);
}

// On a clock the test steps a few ms at a time: a device list that can never be had is asked for
// again after each pause, within the one poll, and then the device is gone. Each query is seen at
// the first step after it, so a pause measures at most one step short of its simulated length,
// however slowly the poll's thread runs.
TEST_F(RobustnessTest, FaultPresenceQueryAlwaysFailingIsAskedAgainAfterEachPause) {
  constexpr std::uint32_t kStepMs = 5;
  world.Reset(0);
  HostRecorder host;
  iConnection* connection = OpenOwned(Family::kTorvexB, "Unlisted");
  ASSERT_NE(connection, nullptr);
  host.Attach(connection);
  // The failed queries are counted: a query of the open's own stepping may still be on its way,
  // answered before the fault.
  world.FailAlways(std::nullopt, Operation::kPresence, std::nullopt, kInvalidParameter);
  const int before = world.FailedCount(Operation::kPresence);
  std::vector<std::uint32_t> seenAt;
  const std::uint32_t limit = world.Now() + 2 * TorvexOverGatt::kPresencePollMs;
  while (host.Disconnects().empty() && world.Now() < limit) {
    world.Advance(kStepMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int queries = world.FailedCount(Operation::kPresence) - before;
    while (seenAt.size() < static_cast<std::size_t>(queries)) seenAt.push_back(world.Now());
  }
  ASSERT_TRUE(host.WaitForDisconnects(1));
  world.ClearAnswers(Operation::kPresence);
  EXPECT_EQ(world.FailedCount(Operation::kPresence) - before,
            TorvexOverGatt::kPresenceQueryAttempts);
  for (std::size_t query = 1; query < seenAt.size(); ++query)
    EXPECT_GE(seenAt[query] - seenAt[query - 1], TorvexOverGatt::kPresenceRetryPauseMs - kStepMs)
        << "query " << query;
  Close(connection);
}

}  // namespace
}  // namespace cardble::test
