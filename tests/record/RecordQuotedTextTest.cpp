// A text in a recording is a JSON string: its plain stretches as they are, a quote and a backslash
// escaped, and every byte below 0x20 as \u00XX, wherever it stands in the text.
#include <gtest/gtest.h>

#include "record/ScenarioParts.h"

namespace cardble::record {
namespace {

TEST(RecordQuotedText, EscapesWhatJsonMustAndKeepsTheRest) {
  struct Case {
    std::string text;
    const char* quoted;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"0508e6f8-ad82-898f-f843-e3410cb60200", R"("0508e6f8-ad82-898f-f843-e3410cb60200")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"\"", R"("\"")"},
      {"\x01tab\there\nend\x1f", R"("\u0001tab\u0009here\u000aend\u001f")"},
      {std::string("\0x", 2), R"("\u0000x")"},
      {"\\\"\n", R"("\\\"\u000a")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const Case& c : cases) EXPECT_EQ(QuotedText(c.text), c.quoted) << c.text;
}

}  // namespace
}  // namespace cardble::record
