// TorvexCWriteBack, block path: blocks fetched by the connection's own Receive into 512-byte
// slots, acknowledged on Char0203Uuid, completed by the first short block and decoded; and the
// response status, which the host answers with Receive.
#include <algorithm>
#include <tuple>

#include "PacketReaderTest.h"
#include "gatt/CharacteristicUuids.h"
#include "readers/packet/TorvexCWriteBack.h"

namespace cardble::test {
namespace {

Bytes Header(std::uint8_t type, std::uint16_t decodedLength) {
  return {type, static_cast<std::uint8_t>(decodedLength >> 8),
          static_cast<std::uint8_t>(decodedLength & 0xFF)};
}

// Nine runs of 255: more than the 2048-byte decode area holds.
Bytes RunsBeyondDecodeArea() {
  Bytes runs;
  for (int i = 0; i < 9; ++i) runs.insert(runs.end(), {0x41, 0x41, 0xFF, 0x42});
  return runs;
}

class TorvexCWriteBackBlockTest : public PacketReaderTest {
 protected:
  void SetUp() override {
    PacketReaderTest::SetUp();
    reader = OpenAs<TorvexCWriteBack>(TorvexDevice("Reader", TorvexShape::kCWriteBack));
    ASSERT_NE(reader, nullptr);
  }

  TorvexCWriteBack* reader = nullptr;
};

struct BlockMessageCase {
  const char* name;
  std::vector<Bytes> messages;  // each sent as 512-byte blocks and a short closing one
  std::vector<Bytes> delivered;
  std::vector<std::string> texts;
};

void PrintTo(const BlockMessageCase& c, std::ostream* out) { *out << c.name; }

const Bytes k509 = Literals(509);
const Bytes k525 = Literals(525);

const BlockMessageCase kBlockMessages[] = {
    {"CompressedSingleBlock",
     {Concat({Header(0x01, 4), {0x41, 0x41, 0x03, 0x42}})},
     {{0x41, 0x41, 0x41, 0x42}},
     {}},
    {"FullBlockClosedByEmptyBlock", {Concat({Header(0x01, 509), k509})}, {k509}, {}},
    {"FullBlockAndSixteenBytes", {Concat({Header(0x03, 525), k525})}, {k525}, {}},
    {"DecodesToAnotherLength",
     {Concat({Header(0x01, 5), {0x41, 0x41, 0x03, 0x42}})},
     {},
     {"Decompress data length error"}},
    {"DecodesToMoreThanHeaderSays",
     {Concat({Header(0x01, 3), {0x41, 0x41, 0x03, 0x42}})},
     {},
     {"Decompress data length error"}},
    {"EndsInsideRun",
     {Concat({Header(0x01, 2), {0x42, 0x41, 0x41}})},
     {},
     {"Decompress data error"}},
    {"DecodedBeyondDecodeArea",
     {Concat({Header(0x01, 2304), RunsBeyondDecodeArea()})},
     {},
     {"Decompress data error"}},
    {"HeaderOnlyOfLengthZero", {Header(0x01, 0)}, {{}}, {}},
    {"HeaderOnlyOfLengthOne", {Header(0x01, 1)}, {}, {"Decompress data length error"}},
    {"AnyNonZeroTypeIsCoded",
     {Concat({Header(0x04, 3), {0x41, 0x41, 0x03}})},
     {{0x41, 0x41, 0x41}},
     {}},
    {"TypeZeroComesWhole",
     {Concat({Header(0x00, 9), {0x01, 0x02, 0x03}})},
     {{0x00, 0x00, 0x09, 0x01, 0x02, 0x03}},
     {}},
    // A message shorter than its header has neither its type nor its length: it is none.
    {"EmptyMessageIsNone", {{}}, {}, {"receive data failed"}},
    {"OneByteMessageIsNone", {{0x00}}, {}, {"receive data failed"}},
    {"TwoByteMessageIsNone", {{0x01, 0x00}}, {}, {"receive data failed"}},
    {"ShortMessageAfterALongerOneIsNone",
     {Concat({Header(0x00, 5), {0x01, 0x02, 0x03, 0x04, 0x05}}), {0x01}},
     {Concat({Header(0x00, 5), {0x01, 0x02, 0x03, 0x04, 0x05}})},
     {"receive data failed"}},
    {"EightThousandOneHundredNinetyOneBytesInSixteenBlocks",
     {Concat({Header(0x00, 0), Literals(8188)})},
     {Concat({Header(0x00, 0), Literals(8188)})},
     {}},
    // Sixteen full blocks and the empty block (index 16) that ends them.
    {"EightThousandOneHundredNinetyTwoBytes",
     {Concat({Header(0x00, 0), Literals(8189)})},
     {Concat({Header(0x00, 0), Literals(8189)})},
     {}},
};

class BlockMessageTable : public TorvexCWriteBackBlockTest,
                          public ::testing::WithParamInterface<BlockMessageCase> {};

TEST_P(BlockMessageTable, DeliversOrReports) {
  for (const Bytes& message : GetParam().messages) Message(message);
  Settle();
  EXPECT_THAT(Delivered(), ElementsAreArray(GetParam().delivered));
  EXPECT_THAT(Texts(), ElementsAreArray(GetParam().texts));
  for (const HostRecorder::Event& event : host.Events())
    EXPECT_EQ(event.code, event.text == "receive data failed" ? 255 : 17) << event.text;
}

INSTANTIATE_TEST_SUITE_P(Messages, BlockMessageTable, ::testing::ValuesIn(kBlockMessages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TorvexCWriteBackBlockTest, ReadsAndAcknowledgesEveryBlockInItsSlot) {
  Message(Concat({Header(0x03, 525), k525}));
  Settle();
  EXPECT_THAT(BytesOf(Kind::kWrite, Char0203Uuid),
              ElementsAre(Bytes{0x01, 0x00, 0x00}, Bytes{0x01, 0x01, 0x00}));
  EXPECT_EQ(RecordsOf(Kind::kRead, Char0201Uuid).size(), 2u);
}

// The status length is little-endian, the header's big-endian: 01 00 00 01 asks for 256 bytes
// (read big-endian, 1 byte: the reader's value would not fit), and a header 01 01 34 announces
// 308 decoded ones (read little-endian, 13313).
TEST_F(TorvexCWriteBackBlockTest, StatusLengthIsLittleEndianHeaderLengthBigEndian) {
  const Bytes message = Concat({{0x01, 0x01, 0x34}, Literals(250), {0x07, 0x07, 0x3A}});
  ASSERT_EQ(message.size(), 256u);
  world.QueueRead(device, sim::LongUuid(Char0201Uuid), message);
  Notify(Char0202Uuid, {0x01, 0x00, 0x00, 0x01});
  Settle();
  ASSERT_THAT(Delivered(), ElementsAre(::testing::SizeIs(308)));
  EXPECT_THAT(Texts(), IsEmpty());
}

struct SlotCase {
  const char* name;
  std::uint8_t index;
  std::uint16_t announced;
  std::size_t read;   // bytes the reader holds; a read with less room gets none of them
  bool refused;       // neither read nor acknowledged
  std::size_t given;  // bytes read when not refused
  bool completes;
};

void PrintTo(const SlotCase& c, std::ostream* out) { *out << c.name; }

class SlotSweep : public TorvexCWriteBackBlockTest,
                  public ::testing::WithParamInterface<SlotCase> {};

// A type-0x00 message, its blocks before the one swept sent full: delivered as it came when the
// swept block completes it.
TEST_P(SlotSweep, ReadsOnlyWhatFitsAndRefusesBeyondTheLastSlot) {
  const SlotCase& c = GetParam();
  const int before = std::min<int>(c.index, 16);
  for (int index = 0; index < before; ++index)
    Block(static_cast<std::uint8_t>(index),
          index == 0 ? Concat({Header(0, 0), Literals(509)}) : Literals(512));
  Settle();
  world.ClearRecords();
  world.QueueRead(device, sim::LongUuid(Char0201Uuid),
                  before == 0 ? Concat({Header(0, 0), Literals(c.read - 3)}) : Literals(c.read));
  Status(0x01, c.index, c.announced);
  Settle();
  const std::vector<Bytes> reads = BytesOf(Kind::kRead, Char0201Uuid);
  const std::vector<Bytes> acks = BytesOf(Kind::kWrite, Char0203Uuid);
  if (c.refused) {
    EXPECT_THAT(reads, IsEmpty());
    EXPECT_THAT(acks, IsEmpty());
    ASSERT_THAT(Texts(), ElementsAre("receive data failed"));
    EXPECT_EQ(host.Events()[0].code, 255);
    return;
  }
  ASSERT_THAT(reads, ElementsAre(::testing::SizeIs(c.given)));
  EXPECT_THAT(acks, ElementsAre(Bytes{0x01, c.index, 0x00}));
  EXPECT_EQ(Delivered().size(), c.completes ? 1u : 0u);
  EXPECT_THAT(Texts(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, SlotSweep,
    ::testing::Values(SlotCase{"Block511Completes", 0, 511, 511, false, 511, true},
                      SlotCase{"Block512WantsMore", 0, 512, 512, false, 512, false},
                      SlotCase{"Block513WantsMore", 0, 513, 513, false, 513, false},
                      SlotCase{"LastSlotShortBlock", 15, 100, 100, false, 100, true},
                      SlotCase{"LastSlotAsksNoMoreThanItHolds", 15, 600, 512, false, 512, false},
                      SlotCase{"IndexSixteenRefused", 16, 10, 10, true, 0, false},
                      SlotCase{"IndexSixteenEmptyEndsSixteenFullBlocks", 16, 0, 0, false, 0, true},
                      SlotCase{"IndexTwoHundredFiftyFiveRefused", 255, 10, 10, true, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every block index around the sixteen slots crossed with every length around a slot's 512 bytes
// and a notification's 20: a block beyond the last slot is refused unread; any other, its blocks
// before sent full (a message goes in turn from block 0), is read into its slot, asking no more
// than the slot and those after it hold, and acknowledged. The reader holds exactly what is asked
// for, so only the slot arithmetic decides.
class SlotGrid : public TorvexCWriteBackBlockTest,
                 public ::testing::WithParamInterface<std::tuple<std::uint8_t, std::uint16_t>> {};

TEST_P(SlotGrid, RefusesBeyondTheLastSlotAndReadsWhatTheSlotsHold) {
  const auto [index, announced] = GetParam();
  constexpr std::size_t kSlot = 512;
  constexpr std::size_t kSlots = 16;
  const bool refused = index >= kSlots;
  const std::size_t room = refused ? 0 : (kSlots - index) * kSlot;
  const std::size_t asked = std::min<std::size_t>(announced, room);
  for (std::uint8_t before = 0; !refused && before < index; ++before)
    Block(before, before == 0 ? Concat({Header(0, 0), Literals(509)}) : Literals(512));
  Settle();
  world.ClearRecords();
  world.QueueRead(device, sim::LongUuid(Char0201Uuid), Literals(asked, 0x10));
  Status(0x01, index, announced);
  Settle();
  const std::vector<Bytes> reads = BytesOf(Kind::kRead, Char0201Uuid);
  const std::vector<Bytes> acks = BytesOf(Kind::kWrite, Char0203Uuid);
  std::vector<std::int32_t> codes;
  for (const HostRecorder::Event& event : host.Events()) codes.push_back(event.code);
  if (refused) {
    EXPECT_THAT(reads, IsEmpty());
    EXPECT_THAT(acks, IsEmpty());
    EXPECT_THAT(codes, ElementsAre(255));
    return;
  }
  EXPECT_THAT(reads, ElementsAre(Literals(asked, 0x10)));
  EXPECT_THAT(acks, ElementsAre(Bytes{0x01, index, 0x00}));
  // A lone block shorter than a message header is no message.
  if (index == 0 && asked < 3)
    EXPECT_THAT(codes, ElementsAre(255));
  else
    EXPECT_THAT(codes, ::testing::Not(::testing::Contains(255)));
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, SlotGrid,
    ::testing::Combine(::testing::Values<std::uint8_t>(0, 1, 14, 15, 16, 17, 255),
                       ::testing::Values<std::uint16_t>(1, 19, 20, 21, 511, 512, 513, 1024)),
    [](const auto& info) {
      return "Index" + std::to_string(std::get<0>(info.param)) + "Length" +
             std::to_string(std::get<1>(info.param));
    });

// Sixteen full blocks fill the assembly; the empty block that ends them needs no room. Every block
// is read and acknowledged.
TEST_F(TorvexCWriteBackBlockTest, MessageOfExactlySixteenSlotsCompletes) {
  Message(Concat({Header(0x00, 0), Literals(8189)}));
  Settle();
  EXPECT_THAT(Delivered(), ElementsAre(::testing::SizeIs(8192)));
  EXPECT_THAT(Texts(), IsEmpty());
  EXPECT_EQ(RecordsOf(Kind::kRead, Char0201Uuid).size(), 17u);
  EXPECT_EQ(BytesOf(Kind::kWrite, Char0203Uuid).size(), 17u);
}

// Card bytes no other block carries: found in the connection's memory only if they linger there.
Bytes CardBytes(std::size_t count, std::uint8_t seed) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}
const Bytes kCardA = CardBytes(509, 0x11);
const Bytes kCardB = CardBytes(512, 0x5A);

bool Holds(const void* object, std::size_t size, const Bytes& bytes) {
  const auto* begin = static_cast<const unsigned char*>(object);
  const Bytes probe(bytes.begin() + 100, bytes.begin() + 164);  // 64 bytes of them
  return std::search(begin, begin + size, probe.begin(), probe.end()) != begin + size;
}

struct AbandonedCase {
  const char* name;
  // index, announced length, the bytes the read gives
  std::vector<std::tuple<std::uint8_t, std::uint16_t, Bytes>> blocks;
  std::vector<std::string> texts;
  Bytes gone;  // card bytes that must no longer be in the connection
};

void PrintTo(const AbandonedCase& c, std::ostream* out) { *out << c.name; }

const Bytes kFirstOfA = Concat({Header(0x00, 0), kCardA});

// A message that ends without reaching the host leaves none of its bytes behind, and nothing of
// it is delivered later.
const AbandonedCase kAbandonedCases[] = {
    {"RefusedBlockEndsItsMessage",
     {{0, 512, kFirstOfA}, {16, 10, Literals(10)}, {1, 10, Literals(10)}},
     {"receive data failed", "receive data failed"},
     kCardA},
    {"ReadGivingNothingFailsItsMessage",
     {{0, 512, kFirstOfA}, {1, 10, {}}},
     {"receive data failed"},
     kCardA},
    {"OnlyBlockReadGivingNothingDeliversNothing", {{0, 10, {}}}, {"receive data failed"}, {}},
    // A read short of its status fails the message once: the blocks of it that still come are
    // read and acknowledged without a word.
    {"ShortReadFailsItsMessageOnce",
     {{0, 512, Bytes(kFirstOfA.begin(), kFirstOfA.begin() + 300)}, {1, 10, Literals(10)}},
     {"receive data failed"},
     kCardA},
    {"ReadGivingNothingMidMessageReportsOnce",
     {{0, 512, {}}, {1, 512, kCardB}, {2, 10, Literals(10)}},
     {"receive data failed"},
     kCardB},
    {"ShortLastReadFailsItsMessage",
     {{0, 512, kFirstOfA}, {1, 100, Literals(50)}},
     {"receive data failed"},
     kCardA},
    {"NextMessageWipesAnUnfinishedOne",
     {{0, 512, kFirstOfA}, {1, 512, kCardB}, {0, 512, Concat({Header(0x00, 0), Literals(509)})}},
     {},
     kCardB},
    {"BlockOutOfTurnFailsItsMessage",
     {{0, 512, kFirstOfA}, {2, 10, Literals(10)}},
     {"receive data failed"},
     kCardA},
    {"DecodingFailureWipesItsMessage",
     {{0, 512, Concat({Header(0x01, 4), kCardA})}, {1, 0, {}}},
     {"Decompress data length error"},
     kCardA},
};

class AbandonedMessages : public TorvexCWriteBackBlockTest,
                          public ::testing::WithParamInterface<AbandonedCase> {};

TEST_P(AbandonedMessages, NothingOfThemIsDeliveredOrKept) {
  const AbandonedCase& c = GetParam();
  for (const auto& [index, announced, content] : c.blocks) {
    world.QueueRead(device, sim::LongUuid(Char0201Uuid), content);
    Status(0x01, index, announced);
  }
  Settle();
  EXPECT_THAT(Delivered(), IsEmpty());
  EXPECT_THAT(Texts(), ElementsAreArray(c.texts));
  if (!c.gone.empty()) {
    EXPECT_FALSE(Holds(reader, sizeof(TorvexCWriteBack), c.gone));
  }
}

INSTANTIATE_TEST_SUITE_P(Messages, AbandonedMessages, ::testing::ValuesIn(kAbandonedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A block the reader sends again (its acknowledgement lost, say) lands on its own place again.
TEST_F(TorvexCWriteBackBlockTest, BlockSentAgainKeepsItsMessage) {
  const Bytes first = Concat({Header(0x00, 0), Literals(509)});
  const Bytes second = CardBytes(512, 0x21);
  const Bytes last = Literals(7, 0x30);
  for (const auto& [index, content] :
       std::vector<std::pair<std::uint8_t, Bytes>>{{0, first}, {1, second}, {1, second}, {2, last}})
    Block(index, content);
  Settle();
  EXPECT_THAT(Delivered(), ElementsAre(Concat({first, second, last})));
  EXPECT_THAT(Texts(), IsEmpty());
}

struct ResponseCase {
  const char* name;
  std::vector<Bytes> statuses;
  std::size_t events;
  Bytes acknowledgement;  // what the host's Receive writes back
};

void PrintTo(const ResponseCase& c, std::ostream* out) { *out << c.name; }

class ResponseTable : public TorvexCWriteBackBlockTest,
                      public ::testing::WithParamInterface<ResponseCase> {};

TEST_P(ResponseTable, HostReceivesAndAcknowledgesWithTheLastStatus) {
  for (const Bytes& status : GetParam().statuses) Notify(Char0202Uuid, status);
  Settle();
  EXPECT_EQ(Delivered(), std::vector<Bytes>(GetParam().events, Bytes{0x01, 0x01}));
  world.QueueRead(device, sim::LongUuid(Char0200Uuid), {0x0A, 0x0B, 0x0C, 0x0D, 0x0E});
  unsigned char buffer[64];
  std::int32_t length = sizeof buffer;
  ASSERT_EQ(reader->Receive(buffer, &length), 0);
  EXPECT_EQ(length, GetParam().events > 0 ? 5 : 0);
  EXPECT_THAT(BytesOf(Kind::kWrite, Char0203Uuid), ElementsAre(GetParam().acknowledgement));
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, ResponseTable,
    ::testing::Values(
        ResponseCase{"Response", {{0x00, 0x00, 0x05, 0x00}}, 1, {0x00, 0x00, 0x00}},
        ResponseCase{"LaterStatusIsEchoed",
                     {{0x00, 0x00, 0x05, 0x00}, {0x02, 0x07, 0x00, 0x00}},
                     1,
                     {0x02, 0x07, 0x00}},
        ResponseCase{
            "ResponseWithNonZeroIndexIgnored", {{0x00, 0x01, 0x05, 0x00}}, 0, {0x00, 0x01, 0x00}},
        ResponseCase{
            "FiveByteStatusIgnored", {{0x00, 0x00, 0x05, 0x00, 0x00}}, 0, {0x00, 0x00, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cardble::test
