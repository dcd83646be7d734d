// RFDuino: frames of 20-byte notifications ended by one of another length, appended to
// "RFDUINO.log" with the library's running frame and drop counts. Every test starts with a fresh
// library (counts at 0) and an empty log.
#include <string>
#include <thread>

#include "PacketReaderTest.h"
#include "gatt/CharacteristicUuids.h"
#include "readers/packet/RFDuino.h"

namespace cardble::test {
namespace {

Bytes Pattern(std::size_t count, std::uint8_t seed = 0) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) % 251);
  return bytes;
}

// A frame as the bridge sends it: 20-byte notifications and a last, shorter one.
std::vector<Bytes> Notifications(const Bytes& frame) {
  std::vector<Bytes> parts;
  std::size_t offset = 0;
  for (; frame.size() - offset >= 20; offset += 20)
    parts.emplace_back(frame.begin() + static_cast<std::ptrdiff_t>(offset),
                       frame.begin() + static_cast<std::ptrdiff_t>(offset + 20));
  parts.emplace_back(frame.begin() + static_cast<std::ptrdiff_t>(offset), frame.end());
  return parts;
}

Bytes CountLine(int frames, int drops) {
  const std::string text =
      "Total : " + std::to_string(frames) + "   Drop Frame : " + std::to_string(drops) + " \n";
  return Bytes(text.begin(), text.end());
}

// The log entry of one frame: its bytes, a newline, the count line.
Bytes Entry(const Bytes& frame, int frames, int drops) {
  return Concat({frame, {0x0A}, CountLine(frames, drops)});
}

// What the bridge's frames put into the log; the world keeps it in memory (see TestMain).
Bytes Log() { return sim::SimWorld::Instance().FileContents("RFDUINO.log"); }

// The frame log alone, fed as the notification handler is: the world and the library start empty.
class FrameLogTest : public ::testing::Test {
 protected:
  void SetUp() override { world.Reset(); }
  void TearDown() override { world.Reset(); }
  sim::SimWorld& world = sim::SimWorld::Instance();
};

void Feed(const std::vector<Bytes>& notifications) {
  for (const Bytes& value : notifications)
    RFDuino::FrameLogHandler(value.data(), static_cast<std::int32_t>(value.size()), nullptr);
}

struct FrameCase {
  const char* name;
  std::vector<Bytes> notifications;
  Bytes log;
};

void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.name; }

const Bytes k883 = Pattern(883);
const Bytes kRaw{0x0A, 0x00, 0x0A, 0x00, 0x41};

std::vector<Bytes> Joined(std::initializer_list<std::vector<Bytes>> runs) {
  std::vector<Bytes> all;
  for (const auto& run : runs) all.insert(all.end(), run.begin(), run.end());
  return all;
}

// 205 notifications of 20 bytes overrun the 4094 bytes a frame may have: the first 4094 are
// written out as one (dropped) frame, and the last 6 start the next.
std::vector<Bytes> OverfullRun() {
  std::vector<Bytes> parts(205, Bytes(20, 0x5A));
  parts.push_back({1, 2, 3});
  return parts;
}

const FrameCase kFrameCases[] = {
    {"ExpectedFrameOf883", Notifications(k883), Entry(k883, 1, 0)},
    {"ShortFrameIsADrop", {Pattern(5)}, Entry(Pattern(5), 1, 1)},
    {"LongLastNotificationEndsTheFrame",
     {Pattern(20), Pattern(20, 1), Pattern(21, 2)},
     Entry(Concat({Pattern(20), Pattern(20, 1), Pattern(21, 2)}), 1, 1)},
    {"NewlineAndZeroBytesStayRaw", Notifications(Concat({Pattern(40), kRaw})),
     Entry(Concat({Pattern(40), kRaw}), 1, 1)},
    {"CountsRunAcrossFrames", Joined({Notifications(k883), {Pattern(5)}, Notifications(k883)}),
     Concat({Entry(k883, 1, 0), Entry(Pattern(5), 2, 1), Entry(k883, 3, 1)})},
    {"FullBufferIsWrittenOutAndCountedAsDrop", OverfullRun(),
     Concat({Entry(Bytes(4094, 0x5A), 1, 1), Entry(Concat({Bytes(6, 0x5A), {1, 2, 3}}), 2, 2)})},
};

class FrameLogTable : public FrameLogTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameLogTable, AppendsEachFrameWithItsCounts) {
  Feed(GetParam().notifications);
  EXPECT_EQ(Log(), GetParam().log);
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameLogTable, ::testing::ValuesIn(kFrameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A frame that cannot be written is still counted as a frame, but not as a drop.
TEST_F(FrameLogTest, FrameThatCannotBeWrittenIsCountedButNotDropped) {
  world.ScriptAnswers(std::nullopt, sim::Operation::kAppendFile, std::nullopt, {1});
  Feed({Pattern(5)});
  Feed({Pattern(6)});
  EXPECT_EQ(Log(), Entry(Pattern(6), 2, 1));
}

// Two bridges feeding the one log at once: every frame is counted once and the log stays whole.
using FrameLogRaceTest = FrameLogTest;

TEST_F(FrameLogRaceTest, TwoConnectionsAtOnceKeepTheCountsWhole) {
  constexpr int kFramesEach = 200;
  auto feeder = [] {
    for (int i = 0; i < kFramesEach; ++i) Feed({Pattern(5)});
  };
  std::thread first(feeder);
  std::thread second(feeder);
  first.join();
  second.join();
  Bytes expected;
  for (int i = 1; i <= 2 * kFramesEach; ++i) expected = Concat({expected, Entry(Pattern(5), i, i)});
  EXPECT_EQ(Log(), expected);
}

// End to end: the bridge opens through the exports, its notifications reach the log, and the
// host's Send and Receive touch neither the device nor their arguments.
TEST_F(PacketReaderTest, RFDuinoOpensAndLogsWhatItsBridgeNotifies) {
  iConnection* connection = Open(RFDuinoDevice("Bridge"));
  ASSERT_NE(dynamic_cast<RFDuino*>(connection), nullptr);
  for (const Bytes& value : Notifications(k883)) Notify(RFDuinoChar2221Uuid, value);
  Settle();
  EXPECT_EQ(Log(), Entry(k883, 1, 0));

  const unsigned char command[] = {0x00, 0x01, 0x02};
  EXPECT_EQ(connection->Send(command, sizeof command, 0), 0);
  unsigned char buffer[8] = {};
  std::int32_t length = sizeof buffer;
  EXPECT_EQ(connection->Receive(buffer, &length), 0);
  EXPECT_EQ(length, 8);
  EXPECT_THAT(world.Records(sim::Record::Kind::kWrite), IsEmpty());
  EXPECT_THAT(world.Records(sim::Record::Kind::kRead), IsEmpty());
  EXPECT_THAT(Delivered(), IsEmpty());
}

}  // namespace
}  // namespace cardble::test
