// TorvexBWriteBack: every Receive reads the selected characteristic and then writes the last
// 4-byte status's first two bytes and 0x00 to Char0203Uuid.
#include <gmock/gmock.h>

#include "ReportReaderTest.h"
#include "gatt/CharacteristicUuids.h"

namespace cardble::test {
namespace {

using ::testing::ElementsAreArray;
using Kind = sim::Record::Kind;

// `events` covers only what the statuses deliver, while `reads` and `writeBack` must hold for each
// of the `receives` calls.
struct WriteBackCase {
  const char* name;
  std::vector<sim::Bytes> statuses;
  int receives;
  std::vector<sim::Bytes> events;
  const Guid* reads;  // null: no characteristic selected, nothing read
  sim::Bytes writeBack;
};

void PrintTo(const WriteBackCase& testCase, std::ostream* out) { *out << testCase.name; }

// Event, selection and write-back do not always move together. After {01 00 ..} and then {02 07
// ..}, the second status raises no event and leaves Char0201Uuid selected, yet the write-back is
// 02 07 00. A five-byte status changes none of the three. With no status at all the write-back is
// 00 00 00 and no characteristic is read.
const WriteBackCase kWriteBackCases[] = {
    {"DataStatus",
     {{0x01, 0x01, 0x00, 0x10}},
     1,
     {{0x01, 0x03}},
     &Char0201Uuid,
     {0x01, 0x01, 0x00}},
    {"ResponseStatus",
     {{0x00, 0x00, 0x12, 0x34}},
     1,
     {{0x01, 0x01}},
     &Char0200Uuid,
     {0x00, 0x00, 0x00}},
    {"PairOutsideTheTable",
     {{0x01, 0x00, 0x00, 0x00}, {0x02, 0x07, 0x00, 0x00}},
     1,
     {{0x01, 0x02}},
     &Char0201Uuid,
     {0x02, 0x07, 0x00}},
    {"FiveByteStatusChangesNothing",
     {{0x01, 0x00, 0x00, 0x00}, {0x02, 0x02, 0x02, 0x02, 0x02}},
     1,
     {{0x01, 0x02}},
     &Char0201Uuid,
     {0x01, 0x00, 0x00}},
    {"RepeatedReceivesEchoTheSameStatus",
     {{0x01, 0x01, 0x00, 0x10}},
     2,
     {{0x01, 0x03}},
     &Char0201Uuid,
     {0x01, 0x01, 0x00}},
    {"FreshConnection", {}, 1, {}, nullptr, {0x00, 0x00, 0x00}},
    {"OnlyPairOutsideTheTable", {{0x02, 0x07, 0x00, 0x00}}, 1, {}, nullptr, {0x02, 0x07, 0x00}},
};

class WriteBackTest : public ReportReaderTest,
                      public ::testing::WithParamInterface<WriteBackCase> {};

// Each Receive shows on the device as the read of the selected characteristic (when one is
// selected) followed by the one write-back.
TEST_P(WriteBackTest, EveryReceiveIsAcknowledged) {
  const WriteBackCase& testCase = GetParam();
  const int device = AddReader(TorvexShape::kBWriteBack);
  iConnection* connection = Open();
  ASSERT_NE(connection, nullptr);
  for (const sim::Bytes& status : testCase.statuses) Notify(device, Char0202Uuid, status);
  // The statuses must be handled before the first Receive, because they decide what it reads and
  // writes back.
  Settle();
  EXPECT_THAT(DeliveredBytes(), ElementsAreArray(testCase.events));

  for (int receive = 0; receive < testCase.receives; ++receive) {
    SCOPED_TRACE(receive);
    // Clears what opening and earlier rounds recorded, so that each Receive is judged by its own
    // traffic.
    world.ClearRecords();
    if (testCase.reads != nullptr) world.QueueRead(device, sim::LongUuid(*testCase.reads), {0x42});
    const Received received = Receive(connection);
    // The result is 0 even when no characteristic is selected; the host then just gets no bytes.
    EXPECT_EQ(received.result, 0);
    EXPECT_EQ(received.bytes, testCase.reads != nullptr ? sim::Bytes{0x42} : sim::Bytes{});

    std::vector<sim::Record> records = world.Records();
    // Keeps only reads and writes, so that other kinds of record cannot come between the two whose
    // order is checked.
    std::erase_if(records, [](const sim::Record& r) {
      return r.kind != Kind::kRead && r.kind != Kind::kWrite;
    });
    EXPECT_THAT(WritesTo(Char0203Uuid), ElementsAreArray({testCase.writeBack}));
    // Stops the test here when there are no records, as back() on an empty vector is undefined.
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().kind, Kind::kWrite);
    if (testCase.reads != nullptr) {
      // Guards the index below: with fewer than two records, size() - 2 would wrap around.
      ASSERT_GE(records.size(), 2u);
      const sim::Record& read = records[records.size() - 2];
      EXPECT_EQ(read.kind, Kind::kRead);
      EXPECT_EQ(sim::UuidText(read.characteristic), sim::UuidText(*testCase.reads));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(TorvexBWriteBack, WriteBackTest, ::testing::ValuesIn(kWriteBackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused read reaches the host as result 0 with no bytes, and the status is still written back.
TEST_F(ReportReaderTest, WriteBackFollowsAFailedRead) {
  const int device = AddReader(TorvexShape::kBWriteBack);
  iConnection* connection = Open();
  ASSERT_NE(connection, nullptr);
  Notify(device, Char0202Uuid, {0x01, 0x00, 0x00, 0x08});
  Settle();
  world.ScriptAnswers(device, sim::Operation::kRead, sim::LongUuid(Char0201Uuid), {kRefused});

  const Received received = Receive(connection);

  EXPECT_EQ(received.result, 0);
  EXPECT_TRUE(received.bytes.empty());
  // Exactly one write is expected, made of the status's first two bytes, 01 00, and the closing
  // 00.
  EXPECT_THAT(WritesTo(Char0203Uuid), ElementsAreArray({sim::Bytes{0x01, 0x00, 0x00}}));
}

// With either pointer null, Receive answers -1 before it touches the device: neither the read nor
// the write-back takes place.
TEST_F(ReportReaderTest, ReceiveWithoutBufferOrLengthWritesNothing) {
  const int device = AddReader(TorvexShape::kBWriteBack);
  iConnection* connection = Open();
  ASSERT_NE(connection, nullptr);
  Notify(device, Char0202Uuid, {0x01, 0x00, 0x00, 0x08});
  Settle();
  // Only traffic caused by the two calls below may count in the final checks.
  world.ClearRecords();

  unsigned char buffer[8] = {};
  std::int32_t length = sizeof buffer;
  EXPECT_EQ(connection->Receive(nullptr, &length), -1);
  // The rejected call must also leave the caller's length as it was, here 8.
  EXPECT_EQ(length, static_cast<std::int32_t>(sizeof buffer));
  EXPECT_EQ(connection->Receive(buffer, nullptr), -1);

  EXPECT_TRUE(world.Records(Kind::kRead).empty());
  EXPECT_TRUE(world.Records(Kind::kWrite).empty());
}

}  // namespace
}  // namespace cardble::test
