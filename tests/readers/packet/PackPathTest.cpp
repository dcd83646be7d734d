// TorvexCWriteBack, pack path: with the global flag at 1 when subscribing, numbered packs pushed
// on Char0201Uuid are placed in assembly, checked for completeness at the end pack and delivered
// (decoded first when the header pack says so); a SwipeEndWatcher times a message out 1800 ms
// after its first pack.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <tuple>

#include "PacketReaderTest.h"
#include "gatt/CharacteristicUuids.h"
#include "readers/packet/PackPath.h"
#include "readers/packet/TorvexCWriteBack.h"
#include "support/HostExchange.h"

namespace cardble::test {
namespace {

constexpr std::chrono::milliseconds kQuiet{30};
constexpr double kPackScale = 10;

Bytes HeaderPack(bool coded, std::uint16_t decodedLength, const Bytes& payload) {
  return Concat({{0x00, static_cast<std::uint8_t>(coded ? 0x01 : 0x00),
                  static_cast<std::uint8_t>(decodedLength >> 8),
                  static_cast<std::uint8_t>(decodedLength & 0xFF)},
                 payload});
}
Bytes DataPack(std::uint8_t number, const Bytes& payload) { return Concat({{number}, payload}); }
Bytes EndPack(std::uint8_t packs) { return {0xFF, packs}; }
const Bytes kShortEndPack{0xFF};

// The 44-byte message: a 20-byte header pack, pack 1 of 20 bytes, pack 2 of 10.
const Bytes kMessage44 = Literals(44);
Bytes Part(std::size_t from, std::size_t count) {
  return Bytes(kMessage44.begin() + static_cast<std::ptrdiff_t>(from),
               kMessage44.begin() + static_cast<std::ptrdiff_t>(from + count));
}
const Bytes kHeader44 = HeaderPack(false, 44, Part(0, 16));
const Bytes kCodedHeader44 = HeaderPack(true, 44, Part(0, 16));
const Bytes kPack1 = DataPack(0x01, Part(16, 19));
const Bytes kPack2 = DataPack(0x02, Part(35, 9));

std::vector<Bytes> FullPacks(std::uint8_t last) {
  std::vector<Bytes> packs{HeaderPack(false, 0, Literals(16))};
  for (std::uint8_t k = 1; k <= last; ++k) packs.push_back(DataPack(k, Literals(19, k)));
  return packs;
}
// The message FullPacks(last) carries.
Bytes FullMessage(std::uint8_t last) {
  Bytes message = Literals(16);
  for (std::uint8_t k = 1; k <= last; ++k) message = Concat({message, Literals(19, k)});
  return message;
}
std::vector<Bytes> Without(std::vector<Bytes> packs, std::size_t index) {
  packs.erase(packs.begin() + static_cast<std::ptrdiff_t>(index));
  return packs;
}
std::vector<Bytes> With(std::vector<Bytes> packs, std::initializer_list<Bytes> more) {
  packs.insert(packs.end(), more);
  return packs;
}

class PackPathTest : public PacketReaderTest {
 protected:
  void SetUp() override {
    PacketReaderTest::SetUp();
    SetGlobalFlag(1);
    reader = OpenAs<TorvexCWriteBack>(TorvexDevice("Reader", TorvexShape::kCWriteBack));
    ASSERT_NE(reader, nullptr);
    // Slow enough that a message's packs always arrive well within its 1800 ms (180 ms real).
    world.SetTimeScale(kPackScale);
  }

  void Packs(const std::vector<Bytes>& packs) {
    for (const Bytes& pack : packs) Notify(Char0201Uuid, pack);
  }
  // On a stopped clock: moves it on 1 ms at a time until the host has heard count events;
  // answers the simulated milliseconds that took.
  std::uint32_t AdvanceUntilEvents(std::size_t count) {
    return AdvanceUntil([&] { return host.Events().size() >= count; }, 1);
  }
  std::uint32_t AdvanceUntil(const std::function<bool()>& done, std::uint32_t stepMs) {
    std::uint32_t advanced = 0;
    while (!done() && advanced < 10000) {
      world.Advance(stepMs);
      advanced += stepMs;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return advanced;
  }

  TorvexCWriteBack* reader = nullptr;
};

struct PackCase {
  const char* name;
  std::vector<Bytes> packs;
  std::vector<Bytes> delivered;
  std::vector<std::string> texts;
};

void PrintTo(const PackCase& c, std::ostream* out) { *out << c.name; }

const Bytes kPackA = DataPack(0x01, Bytes(19, 0xAA));

const PackCase kPackCases[] = {
    {"InOrder", {kHeader44, kPack1, kPack2, EndPack(3)}, {kMessage44}, {}},
    {"InOrderCoded", {kCodedHeader44, kPack1, kPack2, EndPack(3)}, {kMessage44}, {}},
    {"AnyOrder", {kPack2, kHeader44, kPack1, EndPack(3)}, {kMessage44}, {}},
    {"MissingPack", {kHeader44, kPack2, EndPack(3)}, {}, {"Failed to get all packs"}},
    // The header pack's 16 bytes never arrived: they must not reach the host as zeros.
    {"MessageWithoutItsHeaderPackFails",
     {kPack1, kPack2, EndPack(3)},
     {},
     {"Failed to get all packs"}},
    {"OneByteEndPackCountsToHighestPack",
     With(FullPacks(4), {kShortEndPack}),
     {Concat({Literals(16), Literals(19, 1), Literals(19, 2), Literals(19, 3), Literals(19, 4)})},
     {}},
    {"RepeatedPackReplacesItsPlaceAndCount",
     {kHeader44, kPackA, kPack1, kPack2, EndPack(3)},
     {kMessage44},
     {}},
    {"CodedToAnotherLength",
     {HeaderPack(true, 45, Part(0, 16)), kPack1, kPack2, EndPack(3)},
     {},
     {"Decompress data length error"}},
    // A header pack holds only the bytes it brought: alone it is the message, and the data
    // packs after a short one would leave a gap of bytes that never arrived.
    {"ShortHeaderPackAloneIsItsBytes",
     {HeaderPack(false, 0, Bytes(6, 0x33)), EndPack(1)},
     {Bytes(6, 0x33)},
     {}},
    {"ShortHeaderPackBeforeDataPacksFails",
     {HeaderPack(false, 0, Bytes(6, 0x33)), kPack1, kPack2, EndPack(3)},
     {},
     {"Failed to get all packs"}},
    {"ShortDataPackBeforeTheLastFails",
     {kHeader44, DataPack(0x01, Part(16, 10)), kPack2, EndPack(3)},
     {},
     {"Failed to get all packs"}},
    {"LongPackOverlapsTheNext",
     {kHeader44, DataPack(0x01, Concat({Part(16, 19), Bytes(5, 0xEE)})), kPack2, EndPack(3)},
     {kMessage44},
     {}},
    {"HeaderPackWithoutItsLength",
     {{0x00, 0x00, 0x01}, kPack1, EndPack(2)},
     {},
     {"Failed to get all packs"}},
    // Every pack counted must be delivered: a pack beyond the end pack's count fails the message.
    {"PackBeyondTheEndPacksCountFails",
     {kHeader44, kPack1, DataPack(0x05, Bytes(19, 0x55)), EndPack(2)},
     {},
     {"Failed to get all packs"}},
    {"LastPackBeyondTheEndPacksCountFails",
     {kHeader44, kPack1, kPack2, EndPack(2)},
     {},
     {"Failed to get all packs"}},
    // No message in progress: there is nothing to deliver, decode or report.
    {"EndPackWithoutMessage", {kShortEndPack}, {}, {}},
    {"EndPackWithoutMessageAfterCodedOne",
     {kCodedHeader44, kPack1, kPack2, EndPack(3), kShortEndPack},
     {kMessage44},
     {}},
    {"RepeatedEndPack", {kHeader44, kPack1, kPack2, EndPack(3), EndPack(3)}, {kMessage44}, {}},
};

class PackTable : public PackPathTest, public ::testing::WithParamInterface<PackCase> {};

TEST_P(PackTable, DeliversOrReports) {
  const PackCase& c = GetParam();
  Packs(c.packs);
  Settle();
  EXPECT_THAT(Delivered(), ElementsAreArray(c.delivered));
  EXPECT_THAT(Texts(), ElementsAreArray(c.texts));
  for (const HostRecorder::Event& event : host.Events()) EXPECT_EQ(event.code, 17);
}

INSTANTIATE_TEST_SUITE_P(Packs, PackTable, ::testing::ValuesIn(kPackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the reader does, one step at a time: a pack, a block (announced and read), a bare status,
// or letting the pack message's 1800 ms run out.
struct Step {
  enum class Kind { kPack, kBlock, kStatus, kSwipeEndPasses } kind;
  Bytes bytes;
  std::uint8_t index = 0;
};
Step P(Bytes pack) { return {Step::Kind::kPack, std::move(pack)}; }
Step B(std::uint8_t index, Bytes content) {
  return {Step::Kind::kBlock, std::move(content), index};
}
Step S(Bytes status) { return {Step::Kind::kStatus, std::move(status)}; }
const Step kSwipeEndPasses{Step::Kind::kSwipeEndPasses, {}};

struct PathsCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<HostStep> heard;  // everything the host hears, in order
};

// A message the host is handed; a failure it is told of (255 for a block read, 17 otherwise).
HostStep Got(const char* label, Bytes message) { return HeardData(label, std::move(message)); }
HostStep Told(const std::string& text) {
  return HeardEvent(text, text == "receive data failed" ? 255 : 17, text);
}

void PrintTo(const PathsCase& c, std::ostream* out) { *out << c.name; }

const Bytes kCodedBlock{0x01, 0x00, 0x04, 0x41, 0x41, 0x03, 0x42};
const Bytes kFirstBlock = Concat({{0x00, 0x00, 0x00}, Literals(509, 0x60)});
const Bytes kHeader35 = HeaderPack(false, 35, Part(0, 16));

// The block path and the pack path keep a message each: neither begins, ends, times out, decodes
// or delivers the other's.
const PathsCase kPathsCases[] = {
    {"CodedBlockMessageAmidPackMessage",
     {P(kHeader44), P(kPack1), B(0, kCodedBlock), P(kPack2), P(EndPack(3))},
     {Got("the block message", {0x41, 0x41, 0x41, 0x42}), Got("the pack message", kMessage44)}},
    {"PackMessageAmidBlockMessage",
     {B(0, kFirstBlock), P(kHeader44), P(kPack1), P(kPack2), P(EndPack(3)), B(1, Literals(10))},
     {Got("the pack message", kMessage44),
      Got("the block message", Concat({kFirstBlock, Literals(10)}))}},
    {"RefusedBlockLeavesPackMessagesTimed",
     {S({0x01, 16, 10, 0x00}), P(kHeader44), P(kPack1), P(kPack2), kSwipeEndPasses, P(kHeader35),
      P(kPack1), P(EndPack(2))},
     {Told("receive data failed"), Told("time out for swipe end"),
      Got("the second pack message", Part(0, 35))}},
    // The header pack came before the time-out, which wiped it: the late packs have no header.
    {"LatePacksAfterTimeOutFail",
     {P(kHeader44), kSwipeEndPasses, P(kPack1), P(EndPack(2))},
     {Told("time out for swipe end"), Told("Failed to get all packs")}},
};

class SteppedPacks : public PackPathTest, public ::testing::WithParamInterface<PathsCase> {
 protected:
  void Play(const Step& step) {
    switch (step.kind) {
      case Step::Kind::kPack:
        Notify(Char0201Uuid, step.bytes);
        break;
      case Step::Kind::kBlock:
        Block(step.index, step.bytes);
        break;
      case Step::Kind::kStatus:
        Notify(Char0202Uuid, step.bytes);
        break;
      case Step::Kind::kSwipeEndPasses: {
        Settle();
        const std::size_t heard = host.Events().size();
        world.Advance(PackPath::kSwipeEndTimeoutMs);
        AdvanceUntilEvents(heard + 1);
        break;
      }
    }
  }

  void PlayAndCheck() {
    for (const Step& step : GetParam().steps) Play(step);
    Settle();
    EXPECT_TRUE(HostHeardIs(host.HeardInOrder(), GetParam().heard));
  }
};

class PathsApart : public SteppedPacks {};

TEST_P(PathsApart, EachPathDeliversOnlyItsOwnMessage) { PlayAndCheck(); }

INSTANTIATE_TEST_SUITE_P(Paths, PathsApart, ::testing::ValuesIn(kPathsCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<Step> AsSteps(const std::vector<Bytes>& packs) {
  std::vector<Step> steps;
  for (const Bytes& pack : packs) steps.push_back(P(pack));
  return steps;
}
std::vector<Step> Then(std::vector<Step> steps, const std::vector<Step>& more) {
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

// However a message ends, nothing of it holds the next one: after a message of packs up to 10,
// a message of packs up to 3 closed by a 1-byte end pack counts to pack 3 only.
const PathsCase kMessageEndCases[] = {
    {"AfterDeliveredMessage",
     Then(AsSteps(With(FullPacks(10), {EndPack(11)})),
          AsSteps(With(FullPacks(3), {kShortEndPack}))),
     {Got("the first message", FullMessage(10)), Got("the next message", FullMessage(3))}},
    {"AfterFailedMessage",
     Then(AsSteps(With(Without(FullPacks(10), 5), {EndPack(11)})),
          AsSteps(With(FullPacks(3), {kShortEndPack}))),
     {Told("Failed to get all packs"), Got("the next message", FullMessage(3))}},
    {"AfterTimedOutMessage",
     Then(Then(AsSteps(FullPacks(10)), {kSwipeEndPasses}),
          AsSteps(With(FullPacks(3), {kShortEndPack}))),
     {Told("time out for swipe end"), Got("the next message", FullMessage(3))}},
};

class MessageEnds : public SteppedPacks {};

TEST_P(MessageEnds, NextMessageCountsOnlyItsOwnPacks) { PlayAndCheck(); }

INSTANTIATE_TEST_SUITE_P(Packs, MessageEnds, ::testing::ValuesIn(kMessageEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every pack count from one data pack to the most a pack number allows, crossed with a last pack
// one byte short of, at and one byte below a full 19-byte stride: the message is the header
// pack's 16 bytes and every data pack's payload, in pack order, whatever the count.
class PackGrid : public PackPathTest,
                 public ::testing::WithParamInterface<std::tuple<int, std::size_t>> {};

TEST_P(PackGrid, DeliversEveryPayloadInPackOrder) {
  const auto [count, lastLength] = GetParam();
  std::vector<Bytes> packs{HeaderPack(false, 0, Literals(16, 0x20))};
  Bytes message = Literals(16, 0x20);
  for (int k = 1; k <= count; ++k) {
    const Bytes payload = Literals(k == count ? lastLength : 19, static_cast<std::uint8_t>(k));
    packs.push_back(DataPack(static_cast<std::uint8_t>(k), payload));
    message = Concat({message, payload});
  }
  packs.push_back(EndPack(static_cast<std::uint8_t>(count + 1)));
  Packs(packs);
  Settle();
  EXPECT_THAT(Delivered(), ElementsAre(message));
  EXPECT_THAT(Texts(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Boundaries, PackGrid,
                         ::testing::Combine(::testing::Values(1, 2, 16, 200, 253),
                                            ::testing::Values<std::size_t>(1, 18, 19)),
                         [](const auto& info) {
                           return "Packs" + std::to_string(std::get<0>(info.param)) + "Last" +
                                  std::to_string(std::get<1>(info.param));
                         });

// The last place lies 4823 bytes in: a last pack that reaches exactly the end of the 8192 bytes
// of assembly is delivered whole, and one that would reach past it fails its message, since the
// bytes beyond could not be delivered.
TEST_F(PackPathTest, LastPackEndsWithinAssemblyOrFails) {
  for (const std::int32_t past : {0, 1}) {
    SCOPED_TRACE(past == 0 ? "ends at the end of assembly" : "one byte beyond");
    std::vector<Bytes> packs = FullPacks(253);
    packs.push_back(DataPack(254, Bytes(static_cast<std::size_t>(8192 - 4823 + past), 0xFE)));
    packs.push_back(EndPack(255));
    Packs(packs);
    Settle();
  }
  ASSERT_THAT(Delivered(), ElementsAre(::testing::SizeIs(8192)));
  EXPECT_EQ(Delivered()[0].back(), 0xFE) << "pack 254 reaches the end of assembly";
  EXPECT_THAT(Texts(), ElementsAre("Failed to get all packs"));
}

// An end pack that promises more packs than arrived waits 50 ms for them before it checks, then
// 20 ms for the watcher to stop; a complete one only the 20 ms. An earlier, longer message does
// not make the promise look kept.
TEST_F(PackPathTest, EndPackPromisingMorePacksPausesBeforeItChecks) {
  for (const bool afterLongerMessage : {false, true}) {
    SCOPED_TRACE(afterLongerMessage ? "after a message of 10 packs" : "first message");
    world.SetTimeScale(kPackScale);
    if (afterLongerMessage) Packs(With(FullPacks(10), {EndPack(11)}));
    Settle();
    const std::size_t heard = host.Events().size();
    world.SetTimeScale(0);
    Packs(FullPacks(3));
    Settle();
    Notify(Char0201Uuid, EndPack(5));
    EXPECT_GE(AdvanceUntilEvents(heard + 1), 50u + 20u);
    ASSERT_EQ(host.Events().size(), heard + 1);
    EXPECT_EQ(host.Events().back().text, "Failed to get all packs");
  }
}

// The watcher counts from the message's first pack, not from its latest one, and reports the
// moment more than 1800 ms have passed.
TEST_F(PackPathTest, TimesOutMoreThan1800MsAfterTheFirstPack) {
  world.SetTimeScale(0);
  Notify(Char0201Uuid, kHeader44);
  Settle();
  world.Advance(1000);
  Notify(Char0201Uuid, kPack1);
  Settle();
  world.Advance(800);
  std::this_thread::sleep_for(kQuiet);
  EXPECT_THAT(Texts(), IsEmpty()) << "1800 ms are allowed";
  // The watcher's wait is relative to when it begins: on a loaded machine it may begin after the
  // clock was stepped, so the time-out is awaited by stepping on rather than at exactly 1801.
  AdvanceUntilEvents(1);
  ASSERT_EQ(host.Events().size(), 1u);
  EXPECT_THAT(Texts(), ElementsAre("time out for swipe end"));
  EXPECT_EQ(host.Events()[0].code, 17);

  // The late end pack finds the message dropped.
  Notify(Char0201Uuid, EndPack(3));
  AdvanceUntilEvents(2);
  EXPECT_THAT(Texts(), ElementsAre("time out for swipe end", "Failed to get all packs"));
  EXPECT_THAT(Delivered(), IsEmpty());
}

// A message that ends in time leaves its watcher nothing to report, however long the clock runs.
TEST_F(PackPathTest, MessageEndedInTimeNeverTimesOut) {
  world.SetTimeScale(0);
  Packs({kHeader44, kPack1, kPack2});
  Settle();
  Notify(Char0201Uuid, EndPack(3));
  AdvanceUntil([&] { return !Delivered().empty(); }, 1);
  world.Advance(5000);
  std::this_thread::sleep_for(kQuiet);
  EXPECT_THAT(Delivered(), ElementsAre(kMessage44));
  EXPECT_THAT(Texts(), IsEmpty());
}

// The next message is timed from its own first pack, whether it begins while the watcher still
// waits out the allowance of the message before (1000 ms after it) or once the watcher has looked
// and gone back to waiting to be woken (2500 ms after it).
TEST_F(PackPathTest, NextMessageIsTimedFromItsOwnFirstPack) {
  world.SetTimeScale(0);
  for (const std::uint32_t gap : {1000u, 2500u}) {
    SCOPED_TRACE(gap);
    const std::size_t delivered = Delivered().size();
    const std::size_t heard = host.Events().size();
    Packs({kHeader44, kPack1, kPack2, EndPack(3)});
    AdvanceUntil([&] { return Delivered().size() > delivered; }, 1);
    world.Advance(gap);
    std::this_thread::sleep_for(kQuiet);
    Notify(Char0201Uuid, kHeader44);
    Settle();
    world.Advance(1800);
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(host.Events().size(), heard) << "1800 ms are allowed";
    AdvanceUntilEvents(heard + 1);
    ASSERT_EQ(host.Events().size(), heard + 1);
    EXPECT_EQ(Texts().back(), "time out for swipe end");
  }
  EXPECT_EQ(Delivered().size(), 2u);
}

// A message whose first pack comes at tick 0 (a fresh clock) is timed from 0: its watcher must not
// take it for one begun 2^32 - 1 ms ago.
TEST_F(PacketReaderTest, MessageBegunAtTickZeroIsTimedFromThere) {
  world.Reset();
  world.SetTimeScale(0);
  if (world.Now() != 0) GTEST_SKIP() << "the clock moved before it was stopped";
  SetGlobalFlag(1);
  ASSERT_NE(OpenAs<TorvexCWriteBack>(TorvexDevice("Reader", TorvexShape::kCWriteBack)), nullptr);
  Notify(Char0201Uuid, kHeader44);
  world.WaitForIdle();
  std::this_thread::sleep_for(kQuiet);  // the watcher looks while the clock still reads 0
  EXPECT_THAT(Texts(), IsEmpty()) << "the message has only begun";
  world.Advance(1000);
  std::this_thread::sleep_for(kQuiet);
  EXPECT_THAT(Texts(), IsEmpty()) << "1000 ms into an 1800 ms allowance";
  for (const Bytes& pack : {kPack1, kPack2, EndPack(3)}) Notify(Char0201Uuid, pack);
  // The end pack's pauses run on the stopped clock: move it on until the message is out.
  for (int step = 0; step < 2000 && Delivered().empty(); ++step) {
    world.Advance(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_THAT(Delivered(), ElementsAre(kMessage44));
  EXPECT_THAT(Texts(), IsEmpty());
}

// Packs handed over faster than the watcher wakes: its look comes in the end pack's pauses. That
// look leaves it to look back by itself, in time for the next message, which begins without
// waking it and is still timed out 1801 ms after its own first pack.
TEST_F(PacketReaderTest, WatcherThatLooksDuringTheEndPackTimesTheNextMessageUnwoken) {
  std::atomic<int> wakes{0};
  PackPath path([&] {
    ++wakes;
    return kInfinite;
  });
  const Bytes end = EndPack(3);
  for (const Bytes& pack : {kHeader44, kPack1, kPack2})
    path.TakeDataOrHeaderPack(pack.data(), static_cast<std::int32_t>(pack.size()), 0);
  path.PauseBeforeCheck(end.data(), static_cast<std::int32_t>(end.size()));
  ASSERT_TRUE(path.CheckAndStopTiming()) << "the first pack started the watcher";
  const PackPath::SwipeEndLook duringEnd = path.LookForSwipeEnd(5);
  HostNotices notices;
  path.Finish(notices);
  EXPECT_FALSE(duringEnd.timedOut);
  ASSERT_NE(duringEnd.waitMs, kInfinite) << "the watcher would wait to be woken";

  for (int waited = 0; wakes == 0 && waited < 2000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  path.TakeDataOrHeaderPack(kHeader44.data(), static_cast<std::int32_t>(kHeader44.size()), 10);
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(wakes, 1) << "the second message woke the watcher";

  const std::uint32_t lookBack = 5 + duringEnd.waitMs;
  const PackPath::SwipeEndLook back = path.LookForSwipeEnd(lookBack);
  ASSERT_FALSE(back.timedOut) << "looked back only at " << lookBack << " ms";
  EXPECT_EQ(lookBack + back.waitMs, 10 + PackPath::kSwipeEndTimeoutMs + 1);
  EXPECT_TRUE(path.LookForSwipeEnd(lookBack + back.waitMs).timedOut);
}

// Card bytes: nothing else in a path that wiped them makes runs like theirs.
Bytes CardPack(std::uint8_t number, std::size_t payload) {
  Bytes pack(1 + payload);
  pack[0] = number;
  for (std::size_t i = 1; i < pack.size(); ++i)
    pack[i] = static_cast<std::uint8_t>(0x35 + number * 31 + i * 7);
  return pack;
}
Bytes CardHeader(std::size_t payload) {
  Bytes header = CardPack(0x00, payload + 3);
  header[1] = 0x00;
  header[2] = 0x00;
  header[3] = 0x10;
  return header;
}

// Whether any six payload bytes in a row of a pack are somewhere in the object.
bool HoldsAnyPayload(const void* object, std::size_t size, const std::vector<Bytes>& packs) {
  const auto* begin = static_cast<const unsigned char*>(object);
  for (const Bytes& pack : packs) {
    const std::size_t lead = pack[0] == 0x00 ? 4 : 1;
    for (std::size_t at = lead; at + 6 <= pack.size(); ++at) {
      const auto window = pack.begin() + static_cast<std::ptrdiff_t>(at);
      if (std::search(begin, begin + size, window, window + 6) != begin + size) return true;
    }
  }
  return false;
}

struct LingerCase {
  const char* name;
  std::vector<Bytes> packs;  // the last is the end pack, unless the message times out
  bool timesOut;
  const char* outcome;  // the report, or null for a delivery
};

void PrintTo(const LingerCase& c, std::ostream* out) { *out << c.name; }

const LingerCase kLingerCases[] = {
    {"Delivered",
     {CardHeader(16), CardPack(1, 19), CardPack(2, 19), CardPack(3, 7), EndPack(4)},
     false,
     nullptr},
    {"MissingPack",
     {CardHeader(16), CardPack(1, 19), CardPack(3, 19), EndPack(4)},
     false,
     "Failed to get all packs"},
    {"TimedOut", {CardHeader(16), CardPack(1, 19), CardPack(2, 19)}, true, nullptr},
    // Pack 2 runs 60 bytes into the places of packs 3 to 5.
    {"LongPackOverlapsTheNext",
     {CardHeader(16), CardPack(1, 19), CardPack(2, 60), EndPack(3)},
     false,
     nullptr},
    // Pack 254 begins 4823 bytes in and would run past the assembly's end: it is cut there.
    {"LastPlaceRunsPastTheEnd",
     {CardHeader(16), CardPack(254, 3400), EndPack(255)},
     false,
     "Failed to get all packs"},
};

class PackPathLinger : public PacketReaderTest, public ::testing::WithParamInterface<LingerCase> {};

// However a message ends, none of its bytes stay in the path, the furthest and the overlapping
// ones included; the next message finds the path as a fresh one.
TEST_P(PackPathLinger, MessageLeavesNoneOfItsBytes) {
  const LingerCase& c = GetParam();
  PackPath path([] { return kInfinite; });
  const std::size_t ends = c.timesOut ? 0 : 1;
  for (std::size_t i = 0; i + ends < c.packs.size(); ++i)
    path.TakeDataOrHeaderPack(c.packs[i].data(), static_cast<std::int32_t>(c.packs[i].size()), 0);
  ASSERT_TRUE(HoldsAnyPayload(&path, sizeof path, c.packs)) << "the probe finds placed bytes";
  HostNotices notices;
  if (c.timesOut) {
    EXPECT_TRUE(path.LookForSwipeEnd(PackPath::kSwipeEndTimeoutMs + 1).timedOut);
  } else {
    const Bytes& end = c.packs.back();
    path.PauseBeforeCheck(end.data(), static_cast<std::int32_t>(end.size()));
    path.CheckAndStopTiming();
    path.Finish(notices);
  }
  std::vector<std::string> heard;
  int deliveries = 0;
  notices.HandTo([&](const unsigned char*, std::int32_t, bool) { ++deliveries; },
                 [&](std::int32_t, const char* text) { heard.emplace_back(text); });
  if (c.outcome == nullptr) {
    EXPECT_EQ(deliveries, c.timesOut ? 0 : 1);
    EXPECT_THAT(heard, IsEmpty());
  } else {
    EXPECT_EQ(deliveries, 0);
    EXPECT_THAT(heard, ElementsAre(c.outcome));
  }
  EXPECT_FALSE(HoldsAnyPayload(&path, sizeof path, c.packs));
}

INSTANTIATE_TEST_SUITE_P(Messages, PackPathLinger, ::testing::ValuesIn(kLingerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed registration on Char0202Uuid makes Subscribe try again; the pack handler that the
// first attempt registered is not registered a second time, so each pack is handled once.
TEST_F(PacketReaderTest, SubscribeRetryRegistersThePackHandlerOnce) {
  SetGlobalFlag(1);
  world.ScriptAnswers(std::nullopt, sim::Operation::kDescriptorWrite, sim::LongUuid(Char0202Uuid),
                      {static_cast<HResult>(0x80070005u)});
  ASSERT_NE(Open(TorvexDevice("Reader", TorvexShape::kCWriteBack)), nullptr);
  EXPECT_EQ(RecordsOf(Kind::kRegister, Char0202Uuid).size(), 2u) << "the retry happened";
  EXPECT_EQ(RecordsOf(Kind::kRegister, Char0201Uuid).size(), 1u);
  world.SetTimeScale(kPackScale);
  for (const Bytes& pack : {kHeader44, kPack1, kPack2, EndPack(3)}) Notify(Char0201Uuid, pack);
  Settle();
  EXPECT_THAT(Delivered(), ElementsAre(kMessage44));
}

// With the flag at 0 when subscribing, nothing is registered on Char0201Uuid and packs go nowhere.
TEST_F(PacketReaderTest, FlagAtZeroRegistersNoPackHandler) {
  ASSERT_NE(Open(TorvexDevice("Reader", TorvexShape::kCWriteBack)), nullptr);
  EXPECT_THAT(RecordsOf(Kind::kRegister, Char0201Uuid), IsEmpty());
  for (const Bytes& pack : {kHeader44, kPack1, kPack2, EndPack(3)}) Notify(Char0201Uuid, pack);
  Settle();
  EXPECT_THAT(Delivered(), IsEmpty());
  EXPECT_THAT(Texts(), IsEmpty());
}

}  // namespace
}  // namespace cardble::test
