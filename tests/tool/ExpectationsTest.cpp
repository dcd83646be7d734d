// Expectations and wait_for descriptions: ordered matching, and values brought to the printed
// form so that a scenario may write them the way people do.
#include <gtest/gtest.h>

#include "tool/EventPattern.h"
#include "tool/Expectations.h"
#include "tool/ScenarioError.h"

namespace cardble::tool {
namespace {

// The run holds a single listener event between two data events that differ in hex; the tests
// below depend on that order and on there being just one listener.
std::vector<Event> RecordedRun() {
  return {Event("data").Set("hex", "0101").Set("length", 2),
          Event("listener").Set("code", 17).Set("text", "Decompress data error").Set("value", 0),
          Event("data").Set("hex", "c1").Set("length", 1)};
}

// The pointer is used twice: ParsePattern names it in its own errors, and the expectation carries
// it so that an unmet one can be reported by place.
Expectation Expect(const Json& pattern, const std::string& pointer) {
  return {pointer, ParsePattern(pattern, pointer)};
}

TEST(Expectations, HoldAsAnOrderedSubsequence) {
  const std::vector<Expectation> inOrder{Expect({{"event", "data"}, {"hex", "0101"}}, "/expect/0"),
                                         Expect({{"event", "listener"}, {"code", 17}}, "/expect/1"),
                                         Expect({{"event", "data"}}, "/expect/2")};
  // A pattern compares just the keys it gives, so the last one, with no hex, is met by the c1
  // event.
  EXPECT_EQ(FirstUnmetExpectation(inOrder, RecordedRun()), std::nullopt);

  const std::vector<Expectation> reversed{
      Expect({{"event", "listener"}}, "/expect/0"),
      Expect({{"event", "data"}, {"hex", "0101"}}, "/expect/1")};
  // The listener is met by the second event. What remains after it is the data event with c1, so
  // 0101 stays unmet although it occurs earlier in the run.
  const auto unmet = FirstUnmetExpectation(reversed, RecordedRun());
  ASSERT_TRUE(unmet);
  EXPECT_NE(unmet->find("/expect/1"), std::string::npos) << *unmet;
}

TEST(Expectations, OneEventMeetsOneExpectationOnly) {
  const std::vector<Expectation> twice{Expect({{"event", "listener"}}, "/expect/0"),
                                       Expect({{"event", "listener"}}, "/expect/1")};
  // The search for the next expectation starts behind the event that met the previous one;
  // otherwise the single listener event would satisfy both.
  const auto unmet = FirstUnmetExpectation(twice, RecordedRun());
  ASSERT_TRUE(unmet);
  EXPECT_NE(unmet->find("/expect/1"), std::string::npos) << *unmet;
}

TEST(EventPattern, ValuesAreBroughtToThePrintedForm) {
  // Matching compares values as text, so the pattern has to be in the form the events print. The
  // short UUID 2221 is filled into the Bluetooth base UUID, and hex digits and answers go to lower
  // case.
  const Json pattern = ParsePattern(
      {{"event", "write"}, {"characteristic", "2221"}, {"hex", "C1FF"}, {"answer", "0x8065000F"}},
      "/expect/0");
  EXPECT_EQ(pattern["characteristic"], "00002221-0000-1000-8000-00805f9b34fb");
  EXPECT_EQ(pattern["hex"], "c1ff");
  EXPECT_EQ(pattern["answer"], "0x8065000f");
  // An answer written as a plain 0 must become the same text that AnswerText gives for the number.
  EXPECT_EQ(ParsePattern({{"event", "read"}, {"answer", "0"}}, "/x")["answer"], AnswerText(0));
}

TEST(EventPattern, MistakesNameTheirPlace) {
  // The place grows by the key at fault: a missing event is reported at /p itself, a bad value at
  // /p/hex. The two hex cases fail separately: 0g has an even length but a bad digit, 010 good
  // digits but an odd length.
  const std::vector<std::pair<Json, std::string>> cases{
      {{{"hex", "01"}}, "/p: an event description needs \"event\""},
      {{{"event", "swipe"}}, "/p/event: unknown event \"swipe\""},
      {{{"event", "closed"}, {"hex", "01"}}, "/p/hex: unknown key"},
      {{{"event", "data"}, {"hex", "0g"}}, "/p/hex: malformed hex"},
      {{{"event", "data"}, {"hex", "010"}}, "/p/hex: odd-length hex"},
      {{{"event", "notify"}, {"characteristic", "22210"}}, "/p/characteristic: unknown UUID form"},
      {{{"event", "write"}, {"answer", "fail"}}, "/p/answer: an answer is"},
  };
  for (const auto& [pattern, message] : cases) {
    try {
      ParsePattern(pattern, "/p");
      ADD_FAILURE() << pattern.dump() << " was accepted";
    } catch (const std::runtime_error& error) {
      // rfind with position 0 tests for a prefix, so a message may go on after the expected text,
      // as the one for answers does.
      EXPECT_EQ(std::string(error.what()).rfind(message, 0), 0u) << error.what();
    }
  }
}

}  // namespace
}  // namespace cardble::tool
