#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "readers/packet/DecodeRunLength.h"

namespace cardble {
namespace {

using Bytes = std::vector<unsigned char>;

struct DecodeCase {
  const char* name;
  Bytes input;
  int result;
  Bytes decoded;  // checked when result is kRunLengthDecoded
};

Bytes Repeated(unsigned char byte, std::size_t count) { return Bytes(count, byte); }

class DecodeRunLengthTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeRunLengthTable, DecodesOrLeavesTheLengthAlone) {
  const DecodeCase& c = GetParam();
  unsigned char output[2048];
  std::int32_t length = sizeof output;
  const int result =
      DecodeRunLength(c.input.data(), static_cast<std::int32_t>(c.input.size()), output, &length);
  ASSERT_EQ(result, c.result);
  if (result != kRunLengthDecoded) {
    EXPECT_EQ(length, 2048);
    return;
  }
  EXPECT_EQ(Bytes(output, output + length), c.decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, DecodeRunLengthTable,
    testing::Values(
        DecodeCase{"Literals", {0x41, 0x42}, kRunLengthDecoded, {0x41, 0x42}},
        DecodeCase{
            "RunOfThree", {0x41, 0x41, 0x03, 0x42}, kRunLengthDecoded, {0x41, 0x41, 0x41, 0x42}},
        DecodeCase{"CountZeroWritesNothing", {0x41, 0x41, 0x00, 0x42}, kRunLengthDecoded, {0x42}},
        DecodeCase{"TwoRunsOfTheSameByte",
                   {0x41, 0x41, 0x01, 0x41, 0x41, 0x02},
                   kRunLengthDecoded,
                   {0x41, 0x41, 0x41}},
        DecodeCase{"PairWithoutCount", {0x41, 0x41}, kRunLengthTruncated, {}},
        DecodeCase{
            "LastPairOfLongerInputWithoutCount", {0x42, 0x41, 0x41}, kRunLengthTruncated, {}},
        DecodeCase{"SingleLastByteIsLiteral", {0x41}, kRunLengthDecoded, {0x41}},
        DecodeCase{"Empty", {}, kRunLengthDecoded, {}},
        DecodeCase{"ThirdByteOfPairIsAlwaysCount",
                   {0x41, 0x41, 0x42},
                   kRunLengthDecoded,
                   Repeated(0x41, 66)},
        DecodeCase{"ZeroBytesCodeLikeAnyOther",
                   {0x00, 0x00, 0x04, 0x0A},
                   kRunLengthDecoded,
                   {0x00, 0x00, 0x00, 0x00, 0x0A}}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST(DecodeRunLength, NegativeCountIsEmptyInput) {
  const unsigned char input[] = {0x41};
  unsigned char output[4];
  std::int32_t length = sizeof output;
  EXPECT_EQ(DecodeRunLength(input, -1, output, &length), kRunLengthDecoded);
  EXPECT_EQ(length, 0);
}

struct CapacityCase {
  const char* name;
  Bytes input;
  std::int32_t capacity;
  int result;
};

class DecodeRunLengthCapacity : public testing::TestWithParam<CapacityCase> {};

// The output area is followed by guard bytes: whatever the input, none of them may change.
TEST_P(DecodeRunLengthCapacity, NeverWritesPastCapacity) {
  const CapacityCase& c = GetParam();
  constexpr unsigned char kGuard = 0xEE;
  Bytes output(static_cast<std::size_t>(c.capacity) + 64, kGuard);
  std::int32_t length = c.capacity;
  EXPECT_EQ(DecodeRunLength(c.input.data(), static_cast<std::int32_t>(c.input.size()),
                            output.data(), &length),
            c.result);
  // A full decode fills the area exactly; a refused one leaves the capacity in place.
  EXPECT_EQ(length, c.capacity);
  for (std::size_t i = static_cast<std::size_t>(c.capacity); i < output.size(); ++i)
    ASSERT_EQ(output[i], kGuard) << "byte " << i;
}

// 2048 = 8 runs of 255 + 8 literals; one more byte of either kind no longer fits.
Bytes RunsFilling2048(Bytes tail) {
  Bytes input;
  for (int i = 0; i < 8; ++i) input.insert(input.end(), {0x41, 0x41, 0xFF, 0x42});
  input.insert(input.end(), tail.begin(), tail.end());
  return input;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, DecodeRunLengthCapacity,
    testing::Values(
        CapacityCase{"ExactlyFull", RunsFilling2048({}), 2048, kRunLengthDecoded},
        CapacityCase{"OneLiteralTooMany", RunsFilling2048({0x43}), 2048, kRunLengthOverflow},
        CapacityCase{"RunTooLong", RunsFilling2048({0x44, 0x44, 0x01}), 2048, kRunLengthOverflow},
        CapacityCase{"RunReachingPastSmallArea", {0x41, 0x41, 0x05}, 4, kRunLengthOverflow},
        CapacityCase{"LiteralsIntoNoRoom", {0x41}, 0, kRunLengthOverflow}),
    [](const testing::TestParamInfo<CapacityCase>& info) { return info.param.name; });

// The decoder scans literal stretches up to 64 bytes at a time: a pair that opens a run must be
// found at every position of a long stretch, and a stretch may end at any point of the input.
// Checked against the byte-by-byte definition of the code.
Bytes DecodeByDefinition(const Bytes& input) {
  Bytes out;
  for (std::size_t p = 0; p < input.size();) {
    if (p + 1 < input.size() && input[p + 1] == input[p]) {
      out.insert(out.end(), input[p + 2], input[p]);
      p += 3;
    } else {
      out.push_back(input[p++]);
    }
  }
  return out;
}

TEST(DecodeRunLength, FindsARunAtEveryPositionOfALongLiteralStretch) {
  for (std::size_t length = 1; length <= 160; ++length) {
    for (std::size_t pair = 0; pair + 3 <= length + 3; ++pair) {
      Bytes input(length);
      for (std::size_t i = 0; i < length; ++i) input[i] = static_cast<unsigned char>(0x30 + i % 7);
      if (pair + 1 < length) input.insert(input.begin() + pair, {0x99, 0x99, 0x03});
      const Bytes expected = DecodeByDefinition(input);
      unsigned char output[2048];
      std::int32_t decoded = sizeof output;
      ASSERT_EQ(
          DecodeRunLength(input.data(), static_cast<std::int32_t>(input.size()), output, &decoded),
          kRunLengthDecoded)
          << "length " << length << ", pair at " << pair;
      EXPECT_EQ(Bytes(output, output + decoded), expected)
          << "length " << length << ", pair at " << pair;
    }
  }
}

// Runs and literal stretches are written several bytes at a time: into an area of exactly the
// decoded size (on the heap, so the address sanitizer sees any byte past it) every run and every
// stretch must still land whole and exact.
TEST(DecodeRunLength, RunsFillExactlyTheirBytesEvenAtTheEndOfTheArea) {
  for (int prefix = 0; prefix <= 140; prefix += prefix < 10 ? 1 : 13) {
    for (int copies = 0; copies <= 40; ++copies) {
      for (const bool literalAfter : {false, true}) {
        Bytes input;
        for (int i = 0; i < prefix; ++i) input.push_back(static_cast<unsigned char>(0x30 + i % 7));
        input.insert(input.end(), {0x99, 0x99, static_cast<unsigned char>(copies)});
        if (literalAfter) input.push_back(0x41);
        const Bytes expected = DecodeByDefinition(input);
        std::vector<unsigned char> area(expected.size());
        std::int32_t decoded = static_cast<std::int32_t>(area.size());
        ASSERT_EQ(DecodeRunLength(input.data(), static_cast<std::int32_t>(input.size()),
                                  area.data(), &decoded),
                  kRunLengthDecoded)
            << prefix << " literals, a run of " << copies;
        EXPECT_EQ(Bytes(area.begin(), area.begin() + decoded), expected)
            << prefix << " literals, a run of " << copies;
      }
    }
  }
}

}  // namespace
}  // namespace cardble
