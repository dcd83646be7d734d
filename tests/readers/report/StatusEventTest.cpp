// Status notifications of every report reader: the event the host gets and the characteristic
// its next Receive reads.
#include <gmock/gmock.h>

#include <optional>
#include <tuple>

#include "ReportReaderTest.h"
#include "gatt/CharacteristicUuids.h"

namespace cardble::test {
namespace {

using ::testing::ElementsAreArray;

const sim::Bytes kResponse{0xA0, 0xA1};        // what Char0200Uuid answers to a read
const sim::Bytes kCardData{0xB0, 0xB1, 0xB2};  // what Char0201Uuid answers

struct StatusCase {
  const char* name;
  sim::Bytes earlier;  // an accepted status that selects the other characteristic first
  sim::Bytes status;
  std::vector<sim::Bytes> events;  // every delivery, the earlier status's included
  const sim::Bytes* read;          // what the following Receive gives
};

void PrintTo(const StatusCase& testCase, std::ostream* out) { *out << testCase.name; }

const StatusCase kStatusCases[] = {
    {"ResponseStatus",
     {0x01, 0x00, 0x00, 0x00},
     {0x00, 0x00, 0x12, 0x34},
     {{0x01, 0x02}, {0x01, 0x01}},
     &kResponse},
    {"DataStatus",
     {0x00, 0x00, 0x00, 0x00},
     {0x01, 0x00, 0x00, 0x10},
     {{0x01, 0x01}, {0x01, 0x02}},
     &kCardData},
    {"DataStatusWithDetail",
     {0x00, 0x00, 0x00, 0x00},
     {0x01, 0x01, 0x00, 0x10},
     {{0x01, 0x01}, {0x01, 0x03}},
     &kCardData},
    {"ResponseWithDetailIgnored",
     {0x01, 0x00, 0x00, 0x00},
     {0x00, 0x01, 0x00, 0x00},
     {{0x01, 0x02}},
     &kCardData},
    {"UnknownSourceIgnored",
     {0x01, 0x00, 0x00, 0x00},
     {0x02, 0x00, 0x00, 0x00},
     {{0x01, 0x02}},
     &kCardData},
    {"ThreeBytesIgnored", {0x01, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00}, {{0x01, 0x02}}, &kCardData},
    {"FiveBytesIgnored",
     {0x01, 0x00, 0x00, 0x00},
     {0x00, 0x00, 0x00, 0x00, 0x00},
     {{0x01, 0x02}},
     &kCardData},
};

class StatusEventTest : public ReportReaderTest,
                        public ::testing::WithParamInterface<std::tuple<TorvexShape, StatusCase>> {
};

TEST_P(StatusEventTest, EventAndSelectedCharacteristic) {
  const auto& [shape, testCase] = GetParam();
  const int device = AddReader(shape);
  iConnection* connection = Open();
  ASSERT_NE(connection, nullptr);
  world.QueueRead(device, sim::LongUuid(Char0200Uuid), kResponse);
  world.QueueRead(device, sim::LongUuid(Char0201Uuid), kCardData);

  Notify(device, Char0202Uuid, testCase.earlier);
  Notify(device, Char0202Uuid, testCase.status);
  Settle();

  EXPECT_THAT(DeliveredBytes(), ElementsAreArray(testCase.events));
  const Received received = Receive(connection);
  EXPECT_EQ(received.result, 0);
  EXPECT_EQ(received.bytes, *testCase.read);
}

INSTANTIATE_TEST_SUITE_P(ReportReaders, StatusEventTest,
                         ::testing::Combine(::testing::Values(TorvexShape::kB, TorvexShape::kC,
                                                              TorvexShape::kBWriteBack),
                                            ::testing::ValuesIn(kStatusCases)),
                         [](const auto& info) {
                           return std::string(ShapeName(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

// A Receive made from inside the event's callback already reads what the status selected.
TEST_F(ReportReaderTest, ReceiveInsideTheEventReadsTheNewSelection) {
  const int device = AddReader(TorvexShape::kB);
  iConnection* connection = Open();
  ASSERT_NE(connection, nullptr);
  world.QueueRead(device, sim::LongUuid(Char0201Uuid), kCardData);
  std::optional<Received> inside;
  host.SetDataAction([&](iConnection* self) { inside = Receive(self); });

  Notify(device, Char0202Uuid, {0x01, 0x00, 0x00, 0x03});
  Settle();

  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(inside->bytes, kCardData);
}

// Before the host has set its callback, a status still selects what Receive reads; only the event
// is dropped.
TEST_F(ReportReaderTest, StatusBeforeTheCallbackIsDropped) {
  const int device = AddReader(TorvexShape::kB);
  iConnection* connection = Open("Reader", /*attach=*/false);
  ASSERT_NE(connection, nullptr);
  world.QueueRead(device, sim::LongUuid(Char0201Uuid), kCardData);

  Notify(device, Char0202Uuid, {0x01, 0x00, 0x00, 0x03});
  Settle();
  host.Attach(connection);

  EXPECT_TRUE(host.Deliveries().empty());
  EXPECT_EQ(Receive(connection).bytes, kCardData);
}

}  // namespace
}  // namespace cardble::test
