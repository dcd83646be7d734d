#include <gtest/gtest.h>

#include <vector>

#include "base/HexText.h"
#include "gatt/RawDataStore.h"

namespace cardble {
namespace {

using Bytes = std::vector<unsigned char>;

TEST(HexText, BytesBecomeLowercasePairsAndComeBack) {
  const Bytes bytes = {0x00, 0xAB, 0xFF};
  const std::string text = BytesToHex(bytes.data(), bytes.size());
  EXPECT_EQ(text, "00abff");
  Bytes back(3);
  EXPECT_EQ(HexToBytes(back.data(), 3, text), 3);
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(BytesToHex(nullptr, 0), "");
}

struct HexCase {
  const char* text;
  std::int32_t capacity;
  std::int32_t result;
  Bytes written;  // the buffer afterwards, from 0xEE filler
};

class HexToBytesCases : public testing::TestWithParam<HexCase> {};

TEST_P(HexToBytesCases, ReadsPairsAsStrtolAndNeverPastCapacity) {
  const HexCase& c = GetParam();
  // The buffer holds 4 bytes whatever capacity is passed, so with capacity 1 a write past the
  // limit would land in the filler and be seen.
  Bytes buffer(4, 0xEE);
  EXPECT_EQ(HexToBytes(buffer.data(), c.capacity, c.text), c.result);
  EXPECT_EQ(buffer, c.written);
}

INSTANTIATE_TEST_SUITE_P(
    HexText, HexToBytesCases,
    testing::Values(HexCase{"0a1B", 4, 2, {0x0A, 0x1B, 0xEE, 0xEE}},
                    HexCase{"abc", 4, 1, {0xAB, 0xEE, 0xEE, 0xEE}},   // odd last character ignored
                    HexCase{" f-1", 4, 2, {0x0F, 0xFF, 0xEE, 0xEE}},  // white space, sign
                    HexCase{"1g", 4, 1, {0x01, 0xEE, 0xEE, 0xEE}},    // reading stops at g
                    HexCase{"01zz02", 4, -1, {0x01, 0xEE, 0xEE, 0xEE}},  // no digit: fails there
                    HexCase{"0102", 1, -1, {0xEE, 0xEE, 0xEE, 0xEE}},    // too long: nothing
                    HexCase{"", 0, 0, {0xEE, 0xEE, 0xEE, 0xEE}}));

TEST(RawDataStore, TakesInAppendOrderAndKeepsTheLast256) {
  RawDataStore store;
  for (int i = 0; i < 300; ++i) {
    // High byte first: 299 is stored as 01 2B.
    const unsigned char message[2] = {static_cast<unsigned char>(i >> 8),
                                      static_cast<unsigned char>(i)};
    store.Append(message, 2);
  }
  EXPECT_EQ(store.Size(), RawDataStore::kCapacity);
  // 300 appends into 256 places drop the 44 oldest, so the first value taken is 44 and the last
  // 299.
  for (int expected = 44; expected < 300; ++expected) {
    unsigned char buffer[2] = {};
    ASSERT_EQ(store.TakeOldest(buffer, 2), 2);
    EXPECT_EQ(buffer[0] << 8 | buffer[1], expected);
  }
  EXPECT_TRUE(store.Empty());
}

TEST(RawDataStore, AnEntryTooLongForTheBufferStaysAndAnswersZeroWithItsLength) {
  RawDataStore store;
  const unsigned char message[4] = {1, 2, 3, 4};
  store.Append(message, 4);
  unsigned char buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  std::int32_t needed = 0;
  EXPECT_EQ(store.TakeOldest(buffer, 3, &needed), 0);
  EXPECT_EQ(needed, 4);
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_EQ(store.Size(), 1);
  // A length no entry can have, so an unwanted write to needed is noticed.
  needed = -7;
  EXPECT_EQ(store.TakeOldest(buffer, 4, &needed), 4);
  EXPECT_EQ(needed, -7) << "set only for an entry that stays";
  EXPECT_EQ(buffer[3], 4);
}

TEST(RawDataStore, EmptyEntriesAndClear) {
  RawDataStore store;
  unsigned char buffer[1] = {0xEE};
  EXPECT_EQ(store.TakeOldest(buffer, 1), 0);  // empty store: buffer untouched
  store.Clear();
  store.Append(buffer, 0);
  EXPECT_EQ(store.Size(), 1);
  EXPECT_EQ(store.TakeOldest(buffer, 1), 0);  // an empty message is taken all the same
  EXPECT_TRUE(store.Empty());
  EXPECT_EQ(buffer[0], 0xEE);
  store.Append(buffer, 1);
  store.Append(buffer, 1);
  store.Clear();
  EXPECT_TRUE(store.Empty());
}

}  // namespace
}  // namespace cardble
