// The capture's bytes: what Wireshark's btsnoop reader and ATT dissector rely on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "gatt/CharacteristicUuids.h"
#include "seam/ServiceUuids.h"
#include "tool/BtSnoopCapture.h"

namespace cardble::tool {
namespace {

using Kind = sim::Record::Kind;

// The handle 0x0010 set here appears in the expected PDUs as 0x0011, sent low byte first as 11 00,
// since the value sits one handle after its declaration. Device 2 becomes connection handle 3 in
// the file test below.
sim::Record MakeRecord(Kind kind, Bytes bytes, HResult answer = 0) {
  sim::Record record;
  record.kind = kind;
  record.device = 2;
  record.attributeHandle = 0x0010;
  record.bytes = std::move(bytes);
  record.answer = answer;
  return record;
}

struct PduCase {
  const char* name;
  sim::Record record;
  std::vector<BtSnoopCapture::Packet> expected;
};

// A failed exchange ends in an error response: 01, the request's opcode, the handle and an error
// code. The answer 0x8065000F hands on its low byte 0x0f as that code, while 0x80070057, which is
// no ATT error, becomes the general code 0x0e. A registration puts nothing on the air, so its list
// is empty.
TEST(BtSnoopCapture, EachDeviceOperationBecomesTheAttPdusOfItsExchange) {
  // MakeRecord has no parameter for notify, so it is set here. It becomes the value 01 00, written
  // to the descriptor's handle 0x0012, one after the value's 0x0011.
  sim::Record descriptor = MakeRecord(Kind::kDescriptorWrite, {});
  descriptor.notify = true;
  const std::vector<PduCase> cases{
      {"read",
       MakeRecord(Kind::kRead, {0xc1, 0x02}),
       {{false, {0x0a, 0x11, 0x00}}, {true, {0x0b, 0xc1, 0x02}}}},
      {"write",
       MakeRecord(Kind::kWrite, {0x01, 0x00, 0x00}),
       {{false, {0x12, 0x11, 0x00, 0x01, 0x00, 0x00}}, {true, {0x13}}}},
      {"refused write",
       MakeRecord(Kind::kWrite, {0x56}, HResult(0x8065000Fu)),
       {{false, {0x12, 0x11, 0x00, 0x56}}, {true, {0x01, 0x12, 0x11, 0x00, 0x0f}}}},
      {"failed read",
       MakeRecord(Kind::kRead, {}, HResult(0x80070057u)),
       {{false, {0x0a, 0x11, 0x00}}, {true, {0x01, 0x0a, 0x11, 0x00, 0x0e}}}},
      {"descriptor", descriptor, {{false, {0x12, 0x12, 0x00, 0x01, 0x00}}, {true, {0x13}}}},
      {"notification",
       MakeRecord(Kind::kNotify, {0x01, 0x00, 0x0a, 0x00}),
       {{true, {0x1b, 0x11, 0x00, 0x01, 0x00, 0x0a, 0x00}}}},
      {"registration", MakeRecord(Kind::kRegister, {}), {}},
  };
  for (const PduCase& c : cases) {
    const auto packets = BtSnoopCapture::AttPackets(c.record);
    // Fatal on a wrong count, since the loop below indexes the expected list by the packets' own
    // count.
    ASSERT_EQ(packets.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].fromDevice, c.expected[i].fromDevice) << c.name << " " << i;
      EXPECT_EQ(packets[i].att, c.expected[i].att) << c.name << " " << i;
    }
  }
}

// The exchanges before a device's first traffic: MTU, services (one response per UUID length),
// characteristics per service, then the client configuration descriptors, each search ending
// where nothing more is found.
TEST(BtSnoopCapture, DiscoveryNamesEveryServiceCharacteristicAndDescriptor) {
  // The first service covers handles 1 to 4, with its characteristic's declaration at 2, value at
  // 3 and configuration descriptor at 4. The second has a long UUID and a 0 in place of the
  // descriptor's handle, so no descriptor search is expected for it.
  const std::vector<sim::AttributeService> table{
      {sim::ShortUuid(0x180f), 0x0001, 0x0004, {{sim::ShortUuid(0x2a19), 0x12, 2, 3, 4}}},
      {sim::LongUuid(TorvexServiceUuid),
       0x0005,
       0x0007,
       {{sim::LongUuid(Char0200Uuid), 0x0a, 6, 7, 0}}}};
  // 0508e6f8-ad82-898f-f843-e3410cb60102 and ...0200 in the air's (little-endian) order.
  auto torvex = [](std::uint8_t low, std::uint8_t high) {
    // The two characteristic and service UUIDs differ in their last two bytes alone, which come
    // first in this order: torvex(0x02, 0x01) is the one ending in 0102.
    return Bytes{low,  high, 0xb6, 0x0c, 0x41, 0xe3, 0x43, 0xf8,
                 0x8f, 0x89, 0x82, 0xad, 0xf8, 0xe6, 0x08, 0x05};
  };
  // head is taken by value, so the append works on a copy that is then returned.
  auto join = [](Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // The length byte in a response covers one entry: 0x06 is two handles and a short UUID, 0x14
  // (20) two handles and a long one, 0x07 and 0x15 (21) a handle, the properties, a handle and the
  // UUID. A service search resumes after the last group's end (4, then 5), a characteristic search
  // after the last declaration (2, then 3). Error 0x0a, attribute not found, ends a search.
  const std::vector<BtSnoopCapture::Packet> expected{
      {false, {0x02, 0x05, 0x02}},
      {true, {0x03, 0x05, 0x02}},
      {false, {0x10, 0x01, 0x00, 0xff, 0xff, 0x00, 0x28}},
      {true, {0x11, 0x06, 0x01, 0x00, 0x04, 0x00, 0x0f, 0x18}},
      {false, {0x10, 0x05, 0x00, 0xff, 0xff, 0x00, 0x28}},
      {true, join({0x11, 0x14, 0x05, 0x00, 0x07, 0x00}, torvex(0x02, 0x01))},
      {false, {0x10, 0x08, 0x00, 0xff, 0xff, 0x00, 0x28}},
      {true, {0x01, 0x10, 0x08, 0x00, 0x0a}},
      {false, {0x08, 0x01, 0x00, 0x04, 0x00, 0x03, 0x28}},
      {true, {0x09, 0x07, 0x02, 0x00, 0x12, 0x03, 0x00, 0x19, 0x2a}},
      {false, {0x08, 0x03, 0x00, 0x04, 0x00, 0x03, 0x28}},
      {true, {0x01, 0x08, 0x03, 0x00, 0x0a}},
      {false, {0x04, 0x04, 0x00, 0x04, 0x00}},
      {true, {0x05, 0x01, 0x04, 0x00, 0x02, 0x29}},
      {false, {0x08, 0x05, 0x00, 0x07, 0x00, 0x03, 0x28}},
      {true, join({0x09, 0x15, 0x06, 0x00, 0x0a, 0x07, 0x00}, torvex(0x00, 0x02))},
      {false, {0x08, 0x07, 0x00, 0x07, 0x00, 0x03, 0x28}},
      {true, {0x01, 0x08, 0x07, 0x00, 0x0a}},
  };
  const auto packets = BtSnoopCapture::DiscoveryPackets(table);
  ASSERT_EQ(packets.size(), expected.size());
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].fromDevice, expected[i].fromDevice) << i;
    EXPECT_EQ(packets[i].att, expected[i].att) << i;
  }
}

// Multi-byte fields are little-endian. 02 marks ACL data; 03 20 is 0x2003, connection handle 3
// with flags in the upper bits; 08 00 counts the 4 bytes of channel header and the 4 of the PDU;
// 04 00 is the PDU's length, and the second 04 00 the attribute channel's number.
TEST(BtSnoopCapture, AclFrameCarriesThePduOnTheAttributeChannel) {
  EXPECT_EQ(BtSnoopCapture::AclPacket(3, {0x1b, 0x11, 0x00, 0xff}),
            (Bytes{0x02, 0x03, 0x20, 0x08, 0x00, 0x04, 0x00, 0x04, 0x00, 0x1b, 0x11, 0x00, 0xff}));
}

TEST(BtSnoopCapture, FileHasTheHeaderAndBigEndianRecordsInOrder) {
  const auto path =
      std::filesystem::temp_directory_path() /
      ("cardble-capture-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       ".btsnoop");
  {
    // The block ends the capture's scope before the file is read back, as the checks need both
    // records on disk by then. Both are added with the same time, 5, to force the case of equal
    // milliseconds.
    auto capture = BtSnoopCapture::Create(path.string());
    ASSERT_NE(capture, nullptr);
    capture->Add(MakeRecord(Kind::kNotify, {0xaa}), 5);
    capture->Add(MakeRecord(Kind::kNotify, {0xbb}), 5);
  }
  Bytes bytes;
  {
    // Closed before the removal: Windows refuses to remove a file that is still open.
    std::ifstream file(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  std::filesystem::remove(path);

  // Eight bytes of identification including the closing zero, then two big-endian 32-bit numbers:
  // version 1 and link type 0x03ea (1002), which means packets with a leading type byte, as the 02
  // of AclPacket is.
  const Bytes header{'b', 't', 's', 'n', 'o', 'o', 'p', 0, 0, 0, 0, 1, 0, 0, 0x03, 0xea};
  ASSERT_GE(bytes.size(), header.size());
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 16), header);

  // The first record opens the connection with an LE Connection Complete event.
  std::size_t at = 16;
  // Widening before the shift matters: a byte of 0x80 or more would be promoted to a signed int
  // and shifted by 24 into its sign bit.
  auto big32 = [&](std::size_t offset) {
    return std::uint32_t(bytes[offset]) << 24 | std::uint32_t(bytes[offset + 1]) << 16 |
           std::uint32_t(bytes[offset + 2]) << 8 | bytes[offset + 3];
  };
  auto big64 = [&](std::size_t offset) {
    // The upper half comes first in the file.
    return std::uint64_t(big32(offset)) << 32 | big32(offset + 4);
  };
  const Bytes event = BtSnoopCapture::ConnectionCompleteEvent(3);
  ASSERT_EQ(big32(at), event.size());
  EXPECT_EQ(big32(at + 8), 3u);  // received, an event
  const std::uint64_t firstStamp = big64(at + 16);
  // A record's header is 24 bytes: four 32-bit fields (original length, included length, flags,
  // drops) and the 64-bit timestamp at offset 16. The packet follows directly, without padding.
  at += 24 + event.size();

  // Starting from the event's stamp makes the first notification prove itself later than the
  // connection event as well.
  std::uint64_t previous = firstStamp;
  for (std::uint8_t value : {0xaa, 0xbb}) {
    const Bytes packet = BtSnoopCapture::AclPacket(3, {0x1b, 0x11, 0x00, value});
    // Guards the reads below, which would run past the end of a file that was cut short.
    ASSERT_LE(at + 24 + packet.size(), bytes.size());
    EXPECT_EQ(big32(at), packet.size());      // original length
    EXPECT_EQ(big32(at + 4), packet.size());  // included length
    EXPECT_EQ(big32(at + 8), 1u);             // received data
    EXPECT_EQ(big32(at + 12), 0u);            // drops
    EXPECT_GT(big64(at + 16), previous);      // strictly increasing, also within one ms
    previous = big64(at + 16);
    EXPECT_EQ(Bytes(bytes.begin() + long(at + 24), bytes.begin() + long(at + 24 + packet.size())),
              packet);
    at += 24 + packet.size();
  }
  // Ending exactly at the file's size shows that nothing follows the two notifications.
  EXPECT_EQ(at, bytes.size());
  // Year 0 counting: a stamp taken now lies after 2020-01-01 on that count.
  EXPECT_GT(firstStamp, 0x00dcddb30f2f8000ull + 1577836800ull * 1000000);
}

}  // namespace
}  // namespace cardble::tool
