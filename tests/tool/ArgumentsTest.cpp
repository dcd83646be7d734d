// The tool's command line: options by name, in either spelling, and what is left over.
#include <gtest/gtest.h>

#include "tool/Arguments.h"

namespace cardble::tool {
namespace {

struct ValueCase {
  std::vector<std::string> words;
  std::vector<std::string> values;     // what Values("--send") answers
  std::vector<std::string> remaining;  // the positionals afterwards
};

class ArgumentsValues : public testing::TestWithParam<ValueCase> {};

// Positionals must come after Values, because Values takes the matched words out and Positionals
// then answers what is left.
TEST_P(ArgumentsValues, TakesEverySpellingOutInOrder) {
  Arguments arguments(GetParam().words);
  EXPECT_EQ(arguments.Values("--send"), GetParam().values);
  EXPECT_EQ(arguments.Positionals(), GetParam().remaining);
}

// The value starts after the first equals sign, so --send=a=b gives a=b. An equals sign with
// nothing behind it gives an empty value and does not reach for the next word, so name stays a
// positional.
INSTANTIATE_TEST_SUITE_P(
    Spellings, ArgumentsValues,
    testing::Values(ValueCase{{"name", "--send", "0056"}, {"0056"}, {"name"}},
                    ValueCase{{"--send=0056", "name"}, {"0056"}, {"name"}},
                    ValueCase{{"--send=", "name"}, {""}, {"name"}},
                    ValueCase{{"--send=a=b"}, {"a=b"}, {}},
                    ValueCase{{"--send", "01", "x", "--send=02"}, {"01", "02"}, {"x"}}));

// Names match whole, up to the end of the word or its equals sign; a plain prefix test would let
// --send swallow --sender=1.
TEST(Arguments, AnOptionSharingTheStartOfTheNameIsNotTaken) {
  Arguments arguments({"--sender=1", "--send-all"});
  EXPECT_TRUE(arguments.Values("--send").empty());
  EXPECT_EQ(arguments.Value("--sender"), "1");
  EXPECT_TRUE(arguments.Flag("--send-all"));
}

// Value separates absent (nullopt) from wrong (UsageError): a second occurrence in either
// spelling, or a last word with no value behind it.
TEST(Arguments, ValueRefusesRepeatsAndAMissingValue) {
  Arguments repeated({"--for=1", "--for", "2"});
  EXPECT_THROW(repeated.Value("--for"), UsageError);
  Arguments missing({"name", "--for"});
  EXPECT_THROW(missing.Value("--for"), UsageError);
  Arguments absent({"name"});
  EXPECT_EQ(absent.Value("--for"), std::nullopt);
}

// Flag takes its word out too, so asking again answers false. --fast=1 was asked for by nobody and
// makes Positionals throw.
TEST(Arguments, PositionalsRefuseOptionsNobodyAskedFor) {
  Arguments arguments({"name", "--receive", "--fast=1"});
  EXPECT_TRUE(arguments.Flag("--receive"));
  EXPECT_FALSE(arguments.Flag("--receive"));
  EXPECT_THROW(arguments.Positionals(), UsageError);
}

}  // namespace
}  // namespace cardble::tool
