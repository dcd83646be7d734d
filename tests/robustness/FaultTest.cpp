// The platform failing underneath a connection: every operation the library calls failing once,
// always and intermittently; subscriptions refused for want of authentication or encryption;
// devices that vanish mid-open, mid-block and mid-pack; reads answering more, fewer or no bytes;
// an event for an attribute nobody registered. Whatever fails must fail the way the library
// defines (a null open, a listener text with its code), nothing may crash or leak, and a
// connection that is still live must deliver its next message intact.
#include <gmock/gmock.h>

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

enum class Mode { kOnce, kAlways, kIntermittent };

std::string OperationName(Operation operation) {
  static const char* const kNames[] = {"DeviceQuery", "Detail",          "FriendlyName",
                                       "Open",        "Services",        "Characteristics",
                                       "Descriptors", "DescriptorValue", "DescriptorWrite",
                                       "Register",    "Unregister",      "Read",
                                       "Write",       "Presence",        "Allocate"};
  return kNames[static_cast<int>(operation)];
}

// Without these an open cannot succeed; a failure of any other operation may cost the open or not,
// but never more than that.
bool OpenNeeds(Operation operation) {
  return operation == Operation::kOpen || operation == Operation::kServices ||
         operation == Operation::kCharacteristics || operation == Operation::kDescriptorWrite;
}
bool OpenIgnores(Operation operation) {
  return operation == Operation::kUnregister || operation == Operation::kRead ||
         operation == Operation::kWrite || operation == Operation::kPresence;
}

std::string FaultName(const ::testing::TestParamInfo<std::tuple<Operation, Mode>>& info) {
  static const char* const kModes[] = {"Once", "Always", "Intermittent"};
  return OperationName(std::get<0>(info.param)) + kModes[static_cast<int>(std::get<1>(info.param))];
}

class FaultTable : public RobustnessTest,
                   public ::testing::WithParamInterface<std::tuple<Operation, Mode>> {
 protected:
  void Inject(Operation operation, Mode mode) {
    switch (mode) {
      case Mode::kOnce:
        world.ScriptAnswers(std::nullopt, operation, std::nullopt, {kInvalidParameter});
        break;
      case Mode::kAlways:
        world.FailAlways(std::nullopt, operation, std::nullopt, kInvalidParameter);
        break;
      case Mode::kIntermittent: {
        std::vector<HResult> answers;
        for (int i = 0; i < 6; ++i) answers.insert(answers.end(), {kInvalidParameter, 0});
        world.ScriptAnswers(std::nullopt, operation, std::nullopt, answers);
        break;
      }
    }
  }
};

TEST_P(FaultTable, FaultFailsAsDefinedAndLeavesNothing) {
  const auto [operation, mode] = GetParam();
  const Family family = Family::kTorvexCWriteBack;
  world.SetTimeScale(kFastClock);
  Inject(operation, mode);
  int device = -1;
  iConnection* connection = OpenFamily(family, "Faulty", &device);
  if (mode == Mode::kAlways && OpenNeeds(operation)) {
    EXPECT_EQ(connection, nullptr);
  }
  if (OpenIgnores(operation)) {
    ASSERT_NE(connection, nullptr);
  }
  if (connection == nullptr) return;  // TearDown: nothing left behind

  HostRecorder host;
  host.Attach(connection);
  PlayGoodMessage(family, device, 1);  // through the fault, if it is still there
  world.WaitForIdle();
  world.FailAlways(std::nullopt, operation, std::nullopt, 0);
  DrainReads(connection);
  EXPECT_TRUE(NextMessageArrivesIntact(family, device, host));
  ExpectOnlyKnownFailures(host);
  connection->DestroyConnection(1);
  // Whatever the platform answered while the connection closed, nothing reaches it any more.
  const std::size_t deliveries = host.Deliveries().size();
  PlayGoodMessage(family, device, 2);
  world.WaitForIdle();
  EXPECT_EQ(host.Deliveries().size(), deliveries);
}

INSTANTIATE_TEST_SUITE_P(
    EveryOperation, FaultTable,
    ::testing::Combine(::testing::Values(Operation::kDeviceQuery, Operation::kDetail,
                                         Operation::kFriendlyName, Operation::kOpen,
                                         Operation::kServices, Operation::kCharacteristics,
                                         Operation::kDescriptors, Operation::kDescriptorValue,
                                         Operation::kDescriptorWrite, Operation::kRegister,
                                         Operation::kUnregister, Operation::kRead,
                                         Operation::kWrite, Operation::kPresence,
                                         Operation::kAllocate),
                       ::testing::Values(Mode::kOnce, Mode::kAlways, Mode::kIntermittent)),
    FaultName);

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
  iConnection* connection = OpenFamily(GetParam(), "Vanishing", &device);
  ASSERT_NE(connection, nullptr);
  HostRecorder host;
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
  connection->DestroyConnection(1);
  EXPECT_EQ(host.Disconnects().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(BlockReaders, FaultDeviceGone,
                         ::testing::Values(Family::kTorvexCWriteBack, Family::kOstrand),
                         FamilyTestName);

TEST_F(FaultDeviceGone, FaultDuringAPackMessageTimesItOutOnce) {
  world.SetTimeScale(ScaleFor(Family::kTorvexCWriteBackPacks));
  int device = -1;
  iConnection* connection = OpenFamily(Family::kTorvexCWriteBackPacks, "Vanishing", &device);
  ASSERT_NE(connection, nullptr);
  HostRecorder host;
  host.Attach(connection);
  world.Notify(device, sim::LongUuid(Char0201Uuid), Bytes{0x00, 0x00, 0x00, 0x30, 1, 2, 3});
  world.WaitForIdle();
  world.SetPresent(device, false);
  ASSERT_TRUE(host.WaitForDisconnects(1));
  ASSERT_TRUE(host.WaitForEvents(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // another 3000 simulated ms
  ASSERT_EQ(host.Events().size(), 1u);
  EXPECT_EQ(host.Events()[0].text, "time out for swipe end");
  EXPECT_EQ(host.Events()[0].code, 17);
  EXPECT_TRUE(host.Deliveries().empty());
  connection->DestroyConnection(1);
}

// A 10-byte message announced, the read answering 12, 8 or no bytes. A value longer than the
// reader's buffer is "more data" to the platform, which the reader takes as a failed read.
struct ReadCase {
  const char* name;
  Family family;
  std::size_t answered;
  Bytes expected;  // what the host must be handed for the message
};

std::string ReadCaseName(const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; }

class FaultReadLength : public RobustnessTest, public ::testing::WithParamInterface<ReadCase> {};

const Bytes kTenBytes = {0x00, 0x00, 0x07, 1, 2, 3, 4, 5, 6, 7};       // plain, untyped
const Bytes kTypedTenBytes = {0x02, 0x00, 0x07, 1, 2, 3, 4, 5, 6, 7};  // plain, typed

TEST_P(FaultReadLength, FaultMessageGetsWhatArrivedAndTheNextOneIsIntact) {
  const ReadCase& read = GetParam();
  const bool typed = read.family != Family::kTorvexCWriteBack;
  world.SetTimeScale(ScaleFor(read.family));
  int device = -1;
  iConnection* connection = OpenFamily(read.family, "Reader", &device);
  ASSERT_NE(connection, nullptr);
  HostRecorder host;
  host.Attach(connection);
  Bytes value = typed ? kTypedTenBytes : kTenBytes;
  value.resize(read.answered, 0xEE);
  world.QueueRead(device, sim::LongUuid(Char0201Uuid), value);
  world.Notify(device, sim::LongUuid(Char0202Uuid), {0x01, 0x00, 10, 0x00});
  ASSERT_TRUE(host.WaitForDeliveries(1));
  world.WaitForIdle();
  ASSERT_EQ(host.Deliveries().size(), 1u);
  EXPECT_EQ(host.Deliveries()[0].bytes, read.expected);
  DrainReads(connection);
  EXPECT_TRUE(NextMessageArrivesIntact(read.family, device, host));
  EXPECT_TRUE(host.Events().empty());
  connection->DestroyConnection(1);
}

INSTANTIATE_TEST_SUITE_P(
    MoreFewerNone, FaultReadLength,
    ::testing::Values(ReadCase{"TorvexMore", Family::kTorvexCWriteBack, 12, {}},
                      ReadCase{"TorvexFewer", Family::kTorvexCWriteBack, 8,
                               Bytes(kTenBytes.begin(), kTenBytes.begin() + 8)},
                      ReadCase{"TorvexNone", Family::kTorvexCWriteBack, 0, {}},
                      ReadCase{"OstrandMore", Family::kOstrand, 12, {}},
                      ReadCase{"OstrandFewer", Family::kOstrand, 8, {0x02, 1, 2, 3, 4, 5}},
                      ReadCase{"OstrandNone", Family::kOstrand, 0, {}}),
    ReadCaseName);

TEST_F(RobustnessTest, FaultEventForAnUnregisteredAttributeReachesNoHandler) {
  world.SetTimeScale(ScaleFor(Family::kTorvexCWriteBack));
  int device = -1;
  iConnection* connection = OpenFamily(Family::kTorvexCWriteBack, "Reader", &device);
  ASSERT_NE(connection, nullptr);
  HostRecorder host;
  host.Attach(connection);
  BthLeGattCharacteristicValue value{4, {0x00}};
  BluetoothGattValueChangedEvent event{0xBEEF, 4, &value};
  OnValueChanged(0, &event, dynamic_cast<TorvexOverGatt*>(connection)->deviceContext);
  EXPECT_TRUE(host.Deliveries().empty());
  EXPECT_TRUE(NextMessageArrivesIntact(Family::kTorvexCWriteBack, device, host));
  connection->DestroyConnection(1);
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

}  // namespace
}  // namespace cardble::test
