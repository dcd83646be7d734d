// TorvexC reports pushed as fragments on Char0201Uuid, as the host receives them.
#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <tuple>

#include "ReportReaderTest.h"
#include "base/DiagnosticLog.h"
#include "base/HexText.h"
#include "gatt/CharacteristicUuids.h"
#include "support/HostExchange.h"

namespace cardble::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A sequence byte of 0xFF ends the report, which leaves 0 to 254 as the numbers a data fragment
// can carry.
constexpr int kEnd = 0xFF;

// A notification: the sequence number (kEnd for the end marker) and `length` bytes of `fill`.
struct Fragment {
  // Sent as one byte, so it has to stay within 0 to 255.
  int sequence;
  std::size_t length = 0;
  unsigned char fill = 0;
};

// `length` bytes of `fill` in a delivered message.
struct Run {
  std::size_t length;
  unsigned char fill;
};

// Each entry of `messages` is one expected delivery. An empty entry, as in {{}}, still expects a
// delivery, one of zero bytes, whereas an empty `messages` would expect no delivery.
struct FragmentCase {
  std::string name;
  std::vector<Fragment> notifications;
  std::vector<std::vector<Run>> messages;
};

void PrintTo(const FragmentCase& testCase, std::ostream* out) { *out << testCase.name; }

// Builds the notification as the device sends it: {0, 5, 'd'} becomes six bytes, 0x00 and five
// 'd', and {kEnd} becomes the single byte 0xFF.
sim::Bytes FragmentBytes(const Fragment& fragment) {
  // Sized at once: g++ 12 in Release mistakes an insert after the first byte for an overrun.
  sim::Bytes bytes(1 + fragment.length, fragment.fill);
  bytes[0] = static_cast<std::uint8_t>(fragment.sequence);
  return bytes;
}

// Joins the runs end to end. A run filled with 0 stands for a gap that no fragment wrote: {{19,
// 'd'}, {19, 0}, {7, 'e'}} is a 45-byte message whose middle 19 bytes are zero.
sim::Bytes MessageBytes(const std::vector<Run>& runs) {
  sim::Bytes bytes;
  for (const Run& run : runs) bytes.insert(bytes.end(), run.length, run.fill);
  return bytes;
}

// Places the fragments at offsets 0, 19 and 38, so the message is 19 + 19 + 7 = 45 bytes long.
const std::vector<Fragment> kThreeFragments{{0, 19, 'a'}, {1, 19, 'b'}, {2, 7, 'c'}, {kEnd}};
const std::vector<Run> kThreeFragmentMessage{{19, 'a'}, {19, 'b'}, {7, 'c'}};

// Takes `first` by value, so the shared constants passed in keep their contents.
std::vector<Fragment> Then(std::vector<Fragment> first, const std::vector<Fragment>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Fragments 0 to 214 in full, then one at sequence 215 (offset 4085) whose last byte lands at
// `end` - 1: the report when it fits, nothing when it would run past the 4096 bytes.
FragmentCase EndingAt(std::size_t end) {
  const std::size_t offset = 215 * 19;
  const std::size_t length = end - offset;
  FragmentCase testCase{"FragmentEndingAt" + std::to_string(end), {}, {}};
  for (int sequence = 0; sequence < 215; ++sequence)
    testCase.notifications.push_back({sequence, 19, 'a'});
  testCase.notifications.push_back({215, length, 'z'});
  testCase.notifications.push_back({kEnd});
  if (end <= 4096) testCase.messages = {{{offset, 'a'}, {length, 'z'}}};
  return testCase;
}

std::vector<FragmentCase> FragmentCases() {
  return {
      {"InOrder", kThreeFragments, {kThreeFragmentMessage}},
      {"OutOfOrder", {{2, 7, 'c'}, {0, 19, 'a'}, {1, 19, 'b'}, {kEnd}}, {kThreeFragmentMessage}},
      // No fragment, no message.
      {"LoneEndMarker", {{kEnd}}, {}},
      {"EndMarkerBytesNotRead", {{kEnd, 6, 'x'}}, {}},
      {"RepeatedFragmentReplacesItsPlace", {{0, 19, 'a'}, {0, 19, 'b'}, {kEnd}}, {{{19, 'b'}}}},
      {"LongFragmentOverwrittenByTheNext",
       {{0, 24, 'a'}, {1, 19, 'b'}, {kEnd}},
       {{{19, 'a'}, {19, 'b'}}}},
      {"SequenceNumberAloneWritesNothing", {{5, 0, 0}, {kEnd}}, {}},
      {"MessagesFollowEachOther",
       Then(kThreeFragments, kThreeFragments),
       {kThreeFragmentMessage, kThreeFragmentMessage}},
      {"ShorterMessageAfterALongerOne",
       Then(kThreeFragments, {{0, 5, 'd'}, {kEnd}}),
       {kThreeFragmentMessage, {{5, 'd'}}}},
      // The bytes no fragment brought are neither zeros nor an earlier message's.
      {"MissingFragmentFailsTheReport",
       Then(kThreeFragments, {{0, 19, 'd'}, {2, 7, 'e'}, {kEnd}}),
       {kThreeFragmentMessage}},
      {"ShortFragmentBeforeTheLastFailsTheReport", {{0, 12, 'a'}, {1, 19, 'b'}, {kEnd}}, {}},
      {"MissingFirstFragmentFailsTheReport", {{1, 19, 'b'}, {kEnd}}, {}},
      {"NextReportAfterAFailedOne",
       Then({{1, 19, 'b'}, {kEnd}}, kThreeFragments),
       {kThreeFragmentMessage}},
      EndingAt(4094),
      EndingAt(4095),
      EndingAt(4096),
      EndingAt(4097),
      {"LastSequenceNumberBeyondTheBuffer", {{0, 19, 'a'}, {254, 19, 'z'}, {kEnd}}, {}},
      {"PayloadFillingTheBuffer", {{0, 4096, 'a'}, {kEnd}}, {{{4096, 'a'}}}},
      {"OversizePayloadFailsTheReport", {{0, 4097, 'a'}, {1, 19, 'b'}, {kEnd}}, {}},
  };
}

class FragmentMessageTest : public ReportReaderTest,
                            public ::testing::WithParamInterface<FragmentCase> {};

// Compares the whole list of deliveries, so a missing, extra or reordered message fails as surely
// as a wrong byte.
TEST_P(FragmentMessageTest, DeliveredMessages) {
  const int device = AddReader(TorvexShape::kC);
  ASSERT_NE(Open(), nullptr);

  for (const Fragment& fragment : GetParam().notifications)
    Notify(device, Char0201Uuid, FragmentBytes(fragment));
  // Notifications are handled on another thread; reading the deliveries before it is idle would
  // race with it.
  Settle();

  std::vector<sim::Bytes> expected;
  for (const auto& runs : GetParam().messages) expected.push_back(MessageBytes(runs));
  EXPECT_THAT(DeliveredBytes(), ElementsAreArray(expected));
}

// A status event before a swipe's report and one after it reach the host where they came, the
// report between them.
TEST_F(ReportReaderTest, StatusEventsAroundAReportKeepTheirPlaces) {
  const int device = AddReader(TorvexShape::kC);
  ASSERT_NE(Open(), nullptr);
  const sim::Bytes responseStatus{0x00, 0x00, 0x0C, 0x00};

  Notify(device, Char0202Uuid, responseStatus);
  for (const Fragment& fragment : kThreeFragments)
    Notify(device, Char0201Uuid, FragmentBytes(fragment));
  Notify(device, Char0202Uuid, responseStatus);
  Settle();

  EXPECT_TRUE(HostHeardIs(host.HeardInOrder(),
                          {HeardData("the status before", sim::Bytes{0x01, 0x01}),
                           HeardData("the report", MessageBytes(kThreeFragmentMessage)),
                           HeardData("the status after", sim::Bytes{0x01, 0x01})}));
}

INSTANTIATE_TEST_SUITE_P(TorvexC, FragmentMessageTest, ::testing::ValuesIn(FragmentCases()),
                         [](const auto& info) { return info.param.name; });

// Sequence numbers around the last that fits the 4096-byte report (215 starts at 4085) crossed
// with lengths around the 19-byte stride, every fragment before sent in full: the report is
// delivered when all of it fits, and nothing of it when one fragment would run past the end.
class FragmentGrid : public ReportReaderTest,
                     public ::testing::WithParamInterface<std::tuple<int, std::size_t>> {};

TEST_P(FragmentGrid, DeliveredWholeOrNotAtAll) {
  const auto [sequence, length] = GetParam();
  const int device = AddReader(TorvexShape::kC);
  ASSERT_NE(Open(), nullptr);
  for (int before = 0; before < sequence; ++before)
    Notify(device, Char0201Uuid, FragmentBytes({before, 19, 'a'}));
  Notify(device, Char0201Uuid, FragmentBytes({sequence, length, 'z'}));
  Notify(device, Char0201Uuid, FragmentBytes({kEnd}));
  Settle();
  const std::size_t offset = 19 * static_cast<std::size_t>(sequence);
  const std::size_t end = offset + length;
  std::vector<sim::Bytes> expected;
  if (end > 0 && end <= 4096) expected.push_back(MessageBytes({{offset, 'a'}, {length, 'z'}}));
  EXPECT_THAT(DeliveredBytes(), ElementsAreArray(expected));
}

INSTANTIATE_TEST_SUITE_P(Boundaries, FragmentGrid,
                         ::testing::Combine(::testing::Values(0, 1, 214, 215, 216, 254),
                                            ::testing::Values<std::size_t>(0, 1, 11, 12, 19, 20)),
                         [](const auto& info) {
                           // Both parameters go into the name because GoogleTest requires unique
                           // names made of letters, digits and underscores.
                           return "Sequence" + std::to_string(std::get<0>(info.param)) + "Length" +
                                  std::to_string(std::get<1>(info.param));
                         });

// A report that cannot be handed over has no listener text: the diagnostics log says why, at error
// level, with its length and never a byte of it.
class FragmentFaultLog : public ReportReaderTest,
                         public ::testing::WithParamInterface<std::tuple<const char*, Fragment>> {
 protected:
  void SetUp() override {
    ReportReaderTest::SetUp();
    path_ = testing::TempDir() + "cardble-fragment-log-" + std::to_string(std::random_device{}()) +
            ".txt";
    Configure(path_, "error");
  }
  void TearDown() override {
    Configure(std::nullopt, std::nullopt);
    std::remove(path_.c_str());
    ReportReaderTest::TearDown();
  }
  void Configure(std::optional<std::string> where, std::optional<std::string> level) {
    world.SetEnvironment("CARDBLE_LOG", std::move(where));
    world.SetEnvironment("CARDBLE_LOG_LEVEL", std::move(level));
    ReadDiagnosticLogSettings();
  }
  std::string Log() const {
    std::ifstream file(path_);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  std::string path_;
};

TEST_P(FragmentFaultLog, SaysWhyAtErrorLevelWithoutTheCardBytes) {
  const auto [reason, spoiler] = GetParam();
  const int device = AddReader(TorvexShape::kC);
  ASSERT_NE(Open(), nullptr);
  const sim::Bytes card{0x4B, 0x3D, 0x91, 0x27, 0xE5, 0x6C};
  Notify(device, Char0201Uuid, sim::Bytes{0x00, 0x4B, 0x3D, 0x91, 0x27, 0xE5, 0x6C});
  Notify(device, Char0201Uuid, FragmentBytes(spoiler));
  Notify(device, Char0201Uuid, FragmentBytes({kEnd}));
  Settle();
  EXPECT_THAT(DeliveredBytes(), ::testing::IsEmpty());
  const std::string log = Log();
  EXPECT_NE(log.find(std::string("is not delivered: ") + reason), std::string::npos) << log;
  EXPECT_EQ(log.find(BytesToHex(card.data(), card.size())), std::string::npos) << log;
  EXPECT_EQ(log.find(std::string(card.begin(), card.end())), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    TorvexC, FragmentFaultLog,
    ::testing::Values(std::make_tuple("a fragment is missing", Fragment{2, 7, 'c'}),
                      std::make_tuple("a fragment would run past 4096 bytes",
                                      Fragment{216, 1, 'c'})),
    [](const auto& info) { return std::get<1>(info.param).sequence == 2 ? "Missing" : "Overrun"; });

class FragmentAssemblyPerConnectionTest : public ReportReaderTest {
 protected:
  // Only queues the fragments and does not wait, so a test can interleave two devices before it
  // settles.
  void NotifyAll(int device, const std::vector<Fragment>& fragments) {
    for (const Fragment& fragment : fragments)
      Notify(device, Char0201Uuid, FragmentBytes(fragment));
  }
};

// The second reader's fragments arrive in the middle of the first one's report. The first end
// marker belongs to the first reader, so its 45 bytes are delivered first, followed by the second
// reader's 19 + 3 = 22.
TEST_F(FragmentAssemblyPerConnectionTest, TwoReadersDoNotMixTheirReports) {
  const int first = AddReader(TorvexShape::kC, "First");
  const int second = AddReader(TorvexShape::kC, "Second");
  iConnection* firstConnection = Open("First");
  iConnection* secondConnection = Open("Second");
  ASSERT_NE(firstConnection, nullptr);
  ASSERT_NE(secondConnection, nullptr);

  NotifyAll(first, {{0, 19, 'a'}});
  NotifyAll(second, {{0, 19, 'x'}, {1, 3, 'y'}});
  NotifyAll(first, {{1, 19, 'b'}, {2, 7, 'c'}, {kEnd}});
  NotifyAll(second, {{kEnd}});
  Settle();

  const auto deliveries = host.Deliveries();
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[0].connection, firstConnection);
  EXPECT_EQ(deliveries[0].bytes, MessageBytes(kThreeFragmentMessage));
  EXPECT_EQ(deliveries[1].connection, secondConnection);
  EXPECT_EQ(deliveries[1].bytes, MessageBytes({{19, 'x'}, {3, 'y'}}));
}

TEST_F(FragmentAssemblyPerConnectionTest, ReportCutShortByACloseIsNotContinued) {
  const int device = AddReader(TorvexShape::kC);
  iConnection* connection = Open();
  ASSERT_NE(connection, nullptr);
  NotifyAll(device, {{0, 19, 'a'}, {1, 19, 'b'}});
  Settle();
  Close(connection);

  ASSERT_NE(Open(), nullptr);
  NotifyAll(device, {{0, 5, 'n'}, {kEnd}});
  Settle();

  EXPECT_THAT(DeliveredBytes(), ElementsAreArray({MessageBytes({{5, 'n'}})}));
}

// A message that finds no callback is dropped whole: none of its bytes reach the next message.
TEST_F(FragmentAssemblyPerConnectionTest, MessageBeforeTheCallbackIsDropped) {
  const int device = AddReader(TorvexShape::kC);
  iConnection* connection = Open("Reader", /*attach=*/false);
  ASSERT_NE(connection, nullptr);
  NotifyAll(device, kThreeFragments);
  Settle();

  host.Attach(connection);
  NotifyAll(device, {{0, 4, 'n'}, {kEnd}});
  Settle();

  EXPECT_THAT(DeliveredBytes(), ElementsAreArray({MessageBytes({{4, 'n'}})}));
}

// The host may close the connection from inside the message's callback.
TEST_F(FragmentAssemblyPerConnectionTest, CloseFromInsideTheMessageCallback) {
  const int device = AddReader(TorvexShape::kC);
  iConnection* connection = Open();
  ASSERT_NE(connection, nullptr);
  host.SetDataAction([this](iConnection* self) { Close(self); });

  // Two complete messages are queued, but the callback closes the connection during the first, so
  // the second must not be delivered.
  NotifyAll(device, Then(kThreeFragments, kThreeFragments));
  Settle();

  EXPECT_THAT(DeliveredBytes(), ElementsAreArray({MessageBytes(kThreeFragmentMessage)}));
}

}  // namespace
}  // namespace cardble::test
