// One card swipe on a TorvexCWriteBack reader, end to end through the exports on the simulated
// platform: the reader announces each block with a status notification and announces the next
// only once the previous one has been acknowledged.
#include "PacketReaderTest.h"
#include "gatt/CharacteristicUuids.h"
#include "readers/packet/TorvexCWriteBack.h"
#include "support/Exchange.h"

namespace cardble::test {
namespace {

TEST_F(PacketReaderTest, SwipeTravelsFromStatusNotificationsToTheHost) {
  auto* connection = OpenAs<TorvexCWriteBack>(TorvexDevice("Reader", TorvexShape::kCWriteBack));
  ASSERT_NE(connection, nullptr);
  world.ClearRecords();
  // 700 bytes: the header (type 0x01, 894 decoded bytes) and a run-length coded payload.
  const Bytes swipe = Concat({{0x01, 0x03, 0x7E}, Literals(694), {0x07, 0x07, 0xC8}});
  const Bytes block0(swipe.begin(), swipe.begin() + 512);
  const Bytes block1(swipe.begin() + 512, swipe.end());
  world.OnWrite(device, sim::LongUuid(Char0203Uuid), Bytes{0x01, 0x00, 0x00}, [&] {
    world.QueueRead(device, sim::LongUuid(Char0201Uuid), block1);
    Status(0x01, 0x01, static_cast<std::uint16_t>(block1.size()));
  });

  world.QueueRead(device, sim::LongUuid(Char0201Uuid), block0);
  Status(0x01, 0x00, 512);
  ASSERT_TRUE(host.WaitForDeliveries(1));
  Settle();

  EXPECT_THAT(Delivered(), ElementsAre(Concat({Literals(694), Bytes(200, 0x07)})));
  EXPECT_TRUE(host.Events().empty());
  // Each block is acknowledged after its read and before the next is announced.
  EXPECT_TRUE(ExchangeIs(
      world.Records(),
      {
          Notified("status: block 0, 512 bytes", Char0202Uuid, Bytes{0x01, 0x00, 0x00, 0x02}),
          Read("read block 0", Char0201Uuid, block0),
          Written("ack 01 00 00", Char0203Uuid, Bytes{0x01, 0x00, 0x00}),
          Notified("status: block 1, 188 bytes", Char0202Uuid, Bytes{0x01, 0x01, 0xBC, 0x00}),
          Read("read block 1", Char0201Uuid, block1),
          Written("ack 01 01 00", Char0203Uuid, Bytes{0x01, 0x01, 0x00}),
      }));
}

}  // namespace
}  // namespace cardble::test
