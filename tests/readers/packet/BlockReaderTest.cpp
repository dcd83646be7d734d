// OstrandOverGatt and BrevanOverGatt: responses fetched and kept the moment they are announced,
// the host's Receive taking the oldest kept one, Send discarding the rest; typed card-data
// messages by blocks of at most 512 bytes. Every test runs on both readers, each opening its own
// service (the other reader's Open would find no service to open).
#include "PacketReaderTest.h"
#include "gatt/CharacteristicUuids.h"
#include "readers/packet/BrevanOverGatt.h"

namespace cardble::test {
namespace {

enum class Family { kOstrand, kBrevan };

std::string FamilyName(Family family) { return family == Family::kOstrand ? "Ostrand" : "Brevan"; }

// Holds what does not depend on the test parameter. BlockReaderTest adds a Family as parameter and
// TypedMessages a pair of Family and case, and one fixture could not have both parameter types.
class BlockReaderFixture : public PacketReaderTest {
 protected:
  void OpenReader(Family family) {
    if (family == Family::kOstrand) {
      reader = OpenAs<OstrandOverGatt>(OstrandDevice("Reader"));
      // A BrevanOverGatt can be held as an OstrandOverGatt, so the pointer type alone would not
      // show that the wrong reader was opened.
      EXPECT_EQ(dynamic_cast<BrevanOverGatt*>(reader), nullptr);
    } else {
      reader = OpenAs<BrevanOverGatt>(BrevanDevice("Reader"));
    }
    // A fatal failure during SetUp keeps the test body from running, so the tests can use reader
    // without checking it.
    ASSERT_NE(reader, nullptr);
  }

  // The reader announces a response and holds it in Char0200Uuid.
  void Response(const Bytes& response) {
    // The value is queued before the status is sent, because the reader fetches it as soon as it
    // hears of it.
    world.QueueRead(device, sim::LongUuid(Char0200Uuid), response);
    Status(0x00, 0x00, static_cast<std::uint16_t>(response.size()));
  }
  struct Received {
    std::int32_t result;
    std::int32_t length;
    Bytes bytes;
  };
  // room is what the host claims, buffer what is really allocated. They differ on purpose: a room
  // of 0 or less stands for 512 bytes, which the default of 600 can hold.
  Received Receive(std::int32_t room, std::size_t buffer = 600) {
    // The filling makes bytes visible that the reader counts in the length but did not write.
    Bytes bytes(buffer, 0xEE);
    std::int32_t length = room;
    const std::int32_t result = reader->Receive(bytes.data(), &length);
    // The length is the reader's; a negative one would turn into a huge size, so it is raised to
    // 0.
    bytes.resize(static_cast<std::size_t>(std::max(length, 0)));
    return {result, length, bytes};
  }

  OstrandOverGatt* reader = nullptr;
};

class BlockReaderTest : public BlockReaderFixture, public ::testing::WithParamInterface<Family> {
 protected:
  void SetUp() override {
    // The base class is set up first, since OpenReader works on what it prepares.
    BlockReaderFixture::SetUp();
    OpenReader(GetParam());
  }
};

std::string ParamName(const ::testing::TestParamInfo<Family>& info) {
  return FamilyName(info.param);
}

// The response is read, acknowledged and kept before the host hears the status event: a host
// that receives from inside its callback gets it.
TEST_P(BlockReaderTest, ResponseIsKeptBeforeTheHostHearsOfIt) {
  std::vector<Received> inCallback;
  // Receive runs inside the host's callback, while the reader is still delivering the event.
  host.SetDataAction([&](iConnection*) { inCallback.push_back(Receive(64)); });
  Response({1, 2, 3, 4, 5});
  Settle();
  EXPECT_THAT(Delivered(), ElementsAre(Bytes{0x01, 0x01}));
  ASSERT_EQ(inCallback.size(), 1u);
  EXPECT_EQ(inCallback[0].result, 0);
  EXPECT_EQ(inCallback[0].bytes, (Bytes{1, 2, 3, 4, 5}));
  EXPECT_THAT(BytesOf(Kind::kRead, Char0200Uuid), ElementsAre(Bytes{1, 2, 3, 4, 5}));
  EXPECT_THAT(BytesOf(Kind::kWrite, Char0203Uuid), ElementsAre(Bytes{0x00, 0x00, 0x00}));
  // The response was taken in the callback, so none is left.
  EXPECT_EQ(reader->KeptResponses(), 0);
}

TEST_P(BlockReaderTest, ReceiveTakesResponsesOldestFirstThenReadsDirectly) {
  Response({1, 2, 3, 4, 5});
  Response({6, 7});
  Settle();
  EXPECT_EQ(Receive(64).bytes, (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(Receive(64).bytes, (Bytes{6, 7}));
  // No status announces this value, so the reader has not fetched it; with nothing kept, Receive
  // has to read the characteristic itself.
  world.QueueRead(device, sim::LongUuid(Char0200Uuid), {9});
  const Received direct = Receive(64);
  EXPECT_EQ(direct.result, 0);
  EXPECT_EQ(direct.bytes, Bytes{9});
  // Two acknowledgements belong to the announced responses and the third to the direct read.
  EXPECT_EQ(BytesOf(Kind::kWrite, Char0203Uuid).size(), 3u) << "the direct read is acknowledged";
}

TEST_P(BlockReaderTest, SendDiscardsResponsesNotYetTaken) {
  Response({1, 2, 3});
  Settle();
  const unsigned char command[] = {0x00, 0x10, 0x20};
  EXPECT_EQ(reader->Send(command, sizeof command, 0), 0);
  EXPECT_EQ(reader->KeptResponses(), 0);
  // The first byte of the command is not sent: 00 10 20 goes out as 10 20.
  EXPECT_THAT(BytesOf(Kind::kWrite, Char0200Uuid), ElementsAre(Bytes{0x10, 0x20}));
}

struct RoomCase {
  const char* name;
  std::size_t response;
  std::int32_t room;
  bool fits;
};

class ReceiveRoom : public BlockReaderTest {};

// The host's room is *length when positive, else 512; a response that does not fit stays kept,
// and the host is told the room it needs.
TEST_P(ReceiveRoom, TakesAResponseOnlyIntoTheRoomGiven) {
  // All cases use one reader, so each has to leave nothing kept for the next. For 6 bytes into a
  // room of 5 the result is -1 with length 6 and the response stays; Receive(0) then offers 512
  // and takes it away.
  for (const RoomCase& c :
       {RoomCase{"FitsExactly", 5, 5, true}, RoomCase{"OneByteTooMany", 6, 5, false},
        RoomCase{"FarTooSmall", 300, 10, false}, RoomCase{"NoRoomGivenMeans512", 512, 0, true},
        RoomCase{"NegativeRoomMeans512", 200, -1, true}}) {
    SCOPED_TRACE(c.name);
    Response(Literals(c.response));
    Settle();
    const Received received = Receive(c.room, 1024);
    EXPECT_EQ(received.result, c.fits ? 0 : -1);
    // The length is the response's size in both outcomes: what was copied, or the room needed.
    EXPECT_EQ(received.length, static_cast<std::int32_t>(c.response));
    EXPECT_EQ(reader->KeptResponses(), c.fits ? 0 : 1);
    if (!c.fits) {
      EXPECT_EQ(Receive(0, 1024).bytes, Literals(c.response)) << "it is still there";
    }
  }
}

// A message starts with its type and a two-byte length, high byte first: 02 02 0D is type 2 with
// 525 bytes. delivered lists what the host gets as data, texts the error texts.
struct TypedCase {
  const char* name;
  Bytes message;
  std::vector<Bytes> delivered;
  std::vector<std::string> texts;
};

// Makes a failing case print its name instead of its raw bytes.
void PrintTo(const TypedCase& c, std::ostream* out) { *out << c.name; }

const Bytes kSeven{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16};

const TypedCase kTypedCases[] = {
    {"PlainType2", Concat({{0x02, 0x00, 0x07}, kSeven}), {Concat({{0x02}, kSeven})}, {}},
    {"PlainType2ShorterThanReceived",
     Concat({{0x02, 0x00, 0x05}, kSeven}),
     {{0x02, 0x10, 0x11, 0x12, 0x13, 0x14}},
     {}},
    {"PlainType2LongerThanReceivedGivesOnlyWhatCame",
     Concat({{0x02, 0x01, 0x00}, kSeven}),
     {Concat({{0x02}, kSeven})},
     {}},
    {"CodedType3",
     {0x03, 0x00, 0x04, 0x41, 0x41, 0x03, 0x42},
     {{0x03, 0x41, 0x41, 0x41, 0x42}},
     {}},
    {"CodedType1", {0x01, 0x00, 0x03, 0x41, 0x41, 0x03}, {{0x01, 0x41, 0x41, 0x41}}, {}},
    {"CodedType3OfAnotherLength",
     {0x03, 0x00, 0x05, 0x41, 0x41, 0x03, 0x42},
     {},
     {"Decompress data length error"}},
    {"CodedType1EndingInsideRun", {0x01, 0x00, 0x02, 0x41, 0x41}, {}, {"Decompress data error"}},
    {"Type4DeliversNothing", Concat({{0x04, 0x00, 0x07}, kSeven}), {}, {}},
    {"Type0ComesWhole",
     Concat({{0x00, 0x00, 0x07}, kSeven}),
     {Concat({{0x00, 0x00, 0x07}, kSeven})},
     {}},
    {"EmptyMessageIsNone", {}, {}, {"receive data failed"}},
    {"MessageShorterThanItsHeaderIsNone", {0x02, 0x00}, {}, {"receive data failed"}},
    {"TwoBlocksType2",
     Concat({{0x02, 0x02, 0x0D}, Literals(525)}),
     {Concat({{0x02}, Literals(525)})},
     {}},
};

class TypedMessages : public BlockReaderFixture,
                      public ::testing::WithParamInterface<std::tuple<Family, TypedCase>> {
 protected:
  void SetUp() override {
    BlockReaderFixture::SetUp();
    OpenReader(std::get<0>(GetParam()));
  }
};

TEST_P(TypedMessages, DeliverByType) {
  const TypedCase& c = std::get<1>(GetParam());
  Message(c.message);
  Settle();
  EXPECT_THAT(Delivered(), ElementsAreArray(c.delivered));
  EXPECT_THAT(Texts(), ElementsAreArray(c.texts));
  for (const HostRecorder::Event& event : host.Events())
    EXPECT_EQ(event.code, event.text == "receive data failed" ? 255 : 17) << event.text;
}

// reads is the number of block reads expected, and of acknowledgements too, since a block is
// acknowledged exactly when it is read.
struct LimitCase {
  const char* name;
  std::uint16_t announced;
  std::vector<std::string> texts;
  std::size_t reads;
};

class BlockLimit : public BlockReaderTest {};

// A block may hold 512 bytes; one announced larger is neither read nor acknowledged.
TEST_P(BlockLimit, RefusesBlocksAbove512Bytes) {
  for (const LimitCase& c :
       {LimitCase{"Block511", 511, {}, 1}, LimitCase{"Block512", 512, {}, 1},
        LimitCase{"Block513",
                  513,
                  {"BLOCK DATA Cannot be exceed 512 bytes", "receive data failed"},
                  0}}) {
    SCOPED_TRACE(c.name);
    // The records are cleared so that the counts below belong to this case alone.
    world.ClearRecords();
    // The host's events are not cleared, so the earlier ones are counted here and as many texts
    // dropped later. This fits only while each earlier event has given one text.
    const std::size_t before = host.Events().size();
    world.QueueRead(device, sim::LongUuid(Char0201Uuid), Literals(c.announced));
    Status(0x01, 0x00, c.announced);
    Settle();
    std::vector<std::string> texts = Texts();
    texts.erase(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_THAT(texts, ElementsAreArray(c.texts));
    EXPECT_EQ(RecordsOf(Kind::kRead, Char0201Uuid).size(), c.reads);
    EXPECT_EQ(BytesOf(Kind::kWrite, Char0203Uuid).size(), c.reads);
  }
  for (const HostRecorder::Event& event : host.Events()) EXPECT_EQ(event.code, 255);
}

TEST_P(BlockReaderTest, BlockIndexSixteenIsRefused) {
  world.QueueRead(device, sim::LongUuid(Char0201Uuid), Literals(10));
  // 10 bytes are well within the limit, so the index is the only ground for refusal, and the text
  // about 512 bytes does not appear.
  Status(0x01, 16, 10);
  Settle();
  EXPECT_THAT(Texts(), ElementsAre("receive data failed"));
  EXPECT_THAT(RecordsOf(Kind::kRead, Char0201Uuid), IsEmpty());
  EXPECT_THAT(BytesOf(Kind::kWrite, Char0203Uuid), IsEmpty());
}

// The refused block ends its message: the blocks after it cannot complete it with a hole.
TEST_P(BlockReaderTest, BlockAbove512BytesEndsItsMessage) {
  // The head announces 0x020A = 522 bytes, and with 3 + 509 = 512 bytes this block is full, so the
  // message needs another one.
  Block(0, Concat({{0x02, 0x02, 0x0A}, Literals(509)}));
  // Only the status is sent, with no value queued, as a block of 513 bytes is not to be read.
  Status(0x01, 0x01, 513);
  // This block is acceptable in itself, but its message has ended, so it adds the third text
  // instead of data.
  Block(1, Literals(10));
  Settle();
  EXPECT_THAT(Delivered(), IsEmpty());
  EXPECT_THAT(Texts(), ElementsAre("BLOCK DATA Cannot be exceed 512 bytes", "receive data failed",
                                   "receive data failed"));
  for (const HostRecorder::Event& event : host.Events()) EXPECT_EQ(event.code, 255);
}

const auto kFamilies = ::testing::Values(Family::kOstrand, Family::kBrevan);
INSTANTIATE_TEST_SUITE_P(Readers, BlockReaderTest, kFamilies, ParamName);
INSTANTIATE_TEST_SUITE_P(Readers, ReceiveRoom, kFamilies, ParamName);
// Combine runs each of the ten cases on both readers, 20 tests in all. The names join reader and
// case, as in Ostrand_PlainType2, and have to be unique, with letters, digits and underscores
// only.
INSTANTIATE_TEST_SUITE_P(Readers, TypedMessages,
                         ::testing::Combine(kFamilies, ::testing::ValuesIn(kTypedCases)),
                         [](const auto& info) {
                           return FamilyName(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).name;
                         });
INSTANTIATE_TEST_SUITE_P(Readers, BlockLimit, kFamilies, ParamName);

}  // namespace
}  // namespace cardble::test
