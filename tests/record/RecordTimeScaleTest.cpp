#include <gtest/gtest.h>

#include "record/TimeScaleNumber.h"

namespace cardble::record {
namespace {

TEST(RecordTimeScale, NumbersWithinTheRuleAreWrittenCanonically) {
  const std::pair<const char*, const char*> cases[] = {
      {"1", "1"},      {"20", "20"},   {"0.5", "0.5"},    {"0.001", "0.001"}, {"10000", "10000"},
      {"2.50", "2.5"}, {"1e2", "100"}, {"1E-3", "0.001"}, {"0.1", "0.1"}};
  for (const auto& [text, written] : cases) {
    const auto number = TimeScaleNumber(text);
    ASSERT_TRUE(number) << text;
    EXPECT_EQ(*number, written) << text;
  }
}

TEST(RecordTimeScale, TextThatIsNoJsonNumberOrOutsideTheRuleIsRefused) {
  for (const char* text : {"",    "1.",  "00",  "01",   ".5", "+1", "-1",  "0",  "0.0009", "10001",
                           "1e5", "inf", "nan", "0x10", " 1", "1 ", "1,5", "1e", "1e+",    "2x"})
    EXPECT_FALSE(TimeScaleNumber(text)) << '"' << text << '"';
}

}  // namespace
}  // namespace cardble::record
