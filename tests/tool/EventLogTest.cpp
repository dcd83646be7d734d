// The event log: one order for events from every thread, and what wait_for finds in it.
#include <gtest/gtest.h>

#include <thread>

#include "tool/EventLog.h"
#include "tool/HexDump.h"

namespace cardble::tool {
namespace {

TEST(EventLog, FindGivesTheFirstMatchFromItsStartOn) {
  std::uint32_t now = 0;
  EventLog log([&] { return now++; }, {});
  log.Emit(Event("data").Set("hex", "0101"));
  log.Emit(Event("data").Set("hex", "0102"));
  log.Emit(Event("data").Set("hex", "0101"));
  const Json pattern{{"event", "data"}, {"hex", "0101"}};
  EXPECT_EQ(log.Find(pattern, 0), 0u);
  EXPECT_EQ(log.Find(pattern, 1), 2u);
  EXPECT_EQ(log.Find(pattern, 3), std::nullopt);
  const auto events = log.Snapshot();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].Fields()["time_ms"], 2);
}

// A waiter is told after the event is in, with the log free: looking at it from the telling
// finds the event.
TEST(EventLog, EachEmitTellsOnceTheEventCanBeFound) {
  EventLog* self = nullptr;
  std::vector<std::optional<std::size_t>> seen;
  EventLog log([] { return 0u; }, {},
               [&] {
                 seen.push_back(self->Find({{"event", "disconnect"}}, 0));
               });
  self = &log;
  log.Emit(Event("data"));
  std::thread emitter([&] { log.Emit(Event("disconnect").Set("code", 1)); });
  emitter.join();
  EXPECT_EQ(seen, (std::vector<std::optional<std::size_t>>{std::nullopt, 1u}));
}

TEST(HexDump, SixteenBytesALineWithTheirAsciiBeside) {
  Bytes bytes;
  for (char c : std::string("%B41111111111111^CARD")) bytes.push_back(std::uint8_t(c));
  bytes.push_back(0x00);
  // The input has 22 bytes, 21 characters and a zero, so it splits into 16 and 6. The offset is in
  // hex (0010), the short line is padded to keep the ASCII column in place, and the unprintable
  // zero shows as a dot.
  const auto lines = HexDumpLines(bytes);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "0000  25 42 34 31 31 31 31 31  31 31 31 31 31 31 31 31  %B41111111111111");
  EXPECT_EQ(lines[1], "0010  5e 43 41 52 44 00                                 ^CARD.");
  EXPECT_EQ(HexString({0xAB, 0x01}), "ab01");
  EXPECT_TRUE(HexDumpLines({}).empty());
}

}  // namespace
}  // namespace cardble::tool
