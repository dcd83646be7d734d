// The slots every connection shares, as a host calls them.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "gatt/CharacteristicUuids.h"
#include "platform/sim/SimWorld.h"
#include "support/HostRecorder.h"
#include "support/ReaderWorlds.h"
#include "support/TestReader.h"

namespace cardble {
namespace {

using sim::Record;
using sim::SimWorld;
using test::TestReader;

TEST(ConnectionBase, NameTypeAndDecoderSlots) {
  TestReader connection(nullptr);
  EXPECT_STREQ(connection.GetName(), "dummy");
  // Case is ignored but the whole name must match: a prefix such as "dumm" and a longer name such
  // as "dummy2" both fail, and null counts as no match.
  EXPECT_TRUE(connection.MatchName("DUMMY"));
  EXPECT_FALSE(connection.MatchName("dumm"));
  EXPECT_FALSE(connection.MatchName("dummy2"));
  EXPECT_FALSE(connection.MatchName(nullptr));
  EXPECT_EQ(connection.GetConnectionType(0), 7);
  EXPECT_EQ(connection.GetConnectionType(-5), 7);
  EXPECT_TRUE(connection.SetDecoderValue(42));
  EXPECT_EQ(connection.decoderValue, 42);
  EXPECT_FALSE(connection.SetDecoderMap(DecoderMap{nullptr, 0}));
  EXPECT_FALSE(connection.DecoderQuery(1, 2, 3, 4));
  // Starts at a nonzero value so that the 0 checked below proves DecoderFetch clears the count
  // even though it returns false.
  int32_t count = 9;
  EXPECT_FALSE(connection.DecoderFetch(1, 2, &count, 3, 4));
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(connection.DecoderFetch(1, 2, nullptr, 3, 4));
  // No device record: both transfers refuse.
  unsigned char bytes[4] = {1, 2, 3, 4};
  // Buffer and length are valid for both calls, so the missing record is the only reason left for
  // the -1.
  int32_t length = 4;
  EXPECT_EQ(connection.Send(bytes, 4, 0), -1);
  EXPECT_EQ(connection.Receive(bytes, &length), -1);
}

// An empty optional stands for a variable that is not set, as distinct from one set to an empty
// string; both give 0.
struct TimeoutCase {
  std::optional<std::string> value;
  std::int32_t timeout;
};

class DefaultTimeout : public testing::TestWithParam<TimeoutCase> {};

TEST_P(DefaultTimeout, ParsesTheVariableLikeADecimalPrefix) {
  SimWorld::Instance().Reset();
  // Set before the reader is built, so the case holds whether the variable is read at construction
  // or at the call.
  SimWorld::Instance().SetEnvironment("ZELKOVA_DefaultTimeOut", GetParam().value);
  TestReader connection(nullptr);
  EXPECT_EQ(connection.GetDefaultTimeout(), GetParam().timeout);
}

// Leading blanks and a sign are accepted, parsing stops at the first non-digit, and values beyond
// the int range clamp to its ends. The last two cases differ by one trailing space, so only the
// length can turn 42 into 0.
INSTANTIATE_TEST_SUITE_P(
    ConnectionBase, DefaultTimeout,
    testing::Values(TimeoutCase{std::nullopt, 0}, TimeoutCase{"", 0}, TimeoutCase{" 1500ab", 1500},
                    TimeoutCase{"-20", -20}, TimeoutCase{"+7", 7}, TimeoutCase{"ab", 0},
                    TimeoutCase{"99999999999", INT_MAX}, TimeoutCase{"-99999999999", INT_MIN},
                    TimeoutCase{"42" + std::string(125, ' '), 42},   // 127 characters fit
                    TimeoutCase{"42" + std::string(126, ' '), 0}));  // 128 do not: 0

class Transfers : public testing::Test {
 protected:
  void SetUp() override {
    world.Reset();
    // Simulated time runs by itself here, so the pauses inside DestroyConnection end without the
    // test advancing the clock.
    world.SetTimeScale(1000);
    device = world.AddDevice(test::TorvexDevice("Alpha", test::TorvexShape::kB));
    reader = TestReader::OpenOn(test::EnumerateConnectionNames().at(0));
    ASSERT_NE(reader, nullptr);
    // Drops what opening recorded, so a test can expect exactly one write after one Send.
    world.ClearRecords();
  }
  void TearDown() override {
    // TearDown also runs when SetUp's assertion failed, and then there is no reader to destroy.
    if (reader != nullptr) reader->DestroyConnection(1);
    EXPECT_TRUE(test::WorldIsClean());
  }
  SimWorld& world = SimWorld::Instance();
  int device = -1;
  TestReader* reader = nullptr;
};

// The length counts the leading byte: 5 bytes in give 4 written, without 0xAA. A length of 1
// leaves nothing to write and is refused before any write is recorded.
TEST_F(Transfers, SendWritesAllButTheLeadingByte) {
  const unsigned char bytes[5] = {0xAA, 1, 2, 3, 4};
  EXPECT_EQ(reader->Send(bytes, 1, 0), -1);
  EXPECT_EQ(reader->Send(nullptr, 5, 0), -1);
  EXPECT_TRUE(world.Records(Record::Kind::kWrite).empty());
  EXPECT_EQ(reader->Send(bytes, 5, 0), 0);
  const std::vector<Record> writes = world.Records(Record::Kind::kWrite);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_TRUE(writes[0].characteristic.Value.LongUuid == Char0200Uuid);
  EXPECT_EQ(writes[0].bytes, (sim::Bytes{1, 2, 3, 4}));
}

TEST_F(Transfers, ReceiveReadsTheSelectedCharacteristic) {
  unsigned char buffer[8] = {};
  // The length goes in as the buffer's capacity and comes back as the number of bytes read, so it
  // must be set again before each call.
  int32_t length = sizeof buffer;
  EXPECT_EQ(reader->Receive(nullptr, &length), -1);
  EXPECT_EQ(reader->Receive(buffer, nullptr), -1);
  EXPECT_EQ(reader->Receive(buffer, &length), 0);  // nothing selected yet
  EXPECT_EQ(length, 0);
  world.QueueRead(device, sim::LongUuid(Char0201Uuid), {5, 6, 7});
  reader->readCharacteristic = &Char0201Uuid;
  length = sizeof buffer;
  EXPECT_EQ(reader->Receive(buffer, &length), 0);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(buffer[2], 7);
  length = -1;  // a negative capacity reads nothing into the buffer
  EXPECT_EQ(reader->Receive(buffer, &length), 0);
  EXPECT_EQ(length, 0);
}

TEST_F(Transfers, DeliveriesFollowTheLatestCallbackAndNeedOne) {
  world.Notify(device, sim::LongUuid(Char0202Uuid), {1});  // no callback yet: dropped
  // Lets the notification finish while there is still no callback; otherwise it could reach the
  // recorder attached next.
  world.WaitForIdle();
  test::HostRecorder first;
  test::HostRecorder second;
  first.Attach(reader);
  world.Notify(device, sim::LongUuid(Char0202Uuid), {2});
  world.WaitForIdle();
  second.Attach(reader);
  world.Notify(device, sim::LongUuid(Char0202Uuid), {3});
  world.WaitForIdle();
  // The payloads tell the deliveries apart: 1 was not kept for a later callback, 2 went to the
  // first recorder, and 3 went only to the second.
  ASSERT_EQ(first.Deliveries().size(), 1u);
  EXPECT_EQ(first.Deliveries()[0].bytes, std::vector<std::uint8_t>{2});
  ASSERT_EQ(second.Deliveries().size(), 1u);
  EXPECT_EQ(second.Deliveries()[0].context, &second);
}

}  // namespace
}  // namespace cardble
