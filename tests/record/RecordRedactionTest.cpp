// A redacted recording must replay through the same paths: the run-length code decodes to the
// same length (or fails the same way) after filling, the bytes the readers called framing stay,
// and every other byte of a value (one no reader took, one copied elsewhere) becomes filler once
// no buffer of the library holds it.
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "base/FramingObserver.h"
#include "readers/packet/DecodeRunLength.h"
#include "record/Redaction.h"

namespace cardble::record {
namespace {

const std::set<unsigned char> kFillers{0x2a, 0x2b, 0x58};

// The recorder's part in a session: one device whose notifications are the values marked.
class Recorded final : public FramingObserver {
 public:
  Recorded() { record.devices.resize(1); }

  // The value arrives in `buffer`, as the platform hands it over.
  const ValueAt& Arrive(const Bytes& value, unsigned char* buffer, std::uint32_t tick = 0) {
    std::copy(value.begin(), value.end(), buffer);
    record.devices[0].script.push_back(TimedNotification{0, "c", value, tick, false, nullptr});
    values.push_back(ValueAt{0, true, 0, record.devices[0].script.size() - 1});
    redaction.Arrived(record, values.back(), buffer, value.size(), tick);
    return values.back();
  }
  const Bytes& Value(std::size_t index) { return ValueBytes(record, values[index]); }

  void Copied(const unsigned char* from, const unsigned char* to, std::size_t count) override {
    redaction.Copied(record, from, to, count);
  }
  void Forgotten(const unsigned char* at, std::size_t count) override {
    redaction.Forgotten(record, at, count);
  }
  void Framing(const unsigned char* at, std::size_t count) override {
    redaction.Framing(record, at, count);
  }
  void Run(const unsigned char* pair, std::size_t count) override {
    redaction.Run(record, pair, count);
  }
  void Coded(const unsigned char* at, std::size_t count) override {
    redaction.Coded(record, at, count);
  }

  SessionRecord record;
  Redaction redaction;
  std::vector<ValueAt> values;
};

struct Decoded {
  int result;
  std::int32_t length;
  Bytes bytes;
};

Decoded Decode(const Bytes& coded, FramingObserver* framing = nullptr,
               unsigned char* place = nullptr) {
  Bytes out(4096);
  std::int32_t length = static_cast<std::int32_t>(out.size());
  const int result =
      DecodeRunLength(place != nullptr ? place : coded.data(),
                      static_cast<std::int32_t>(coded.size()), out.data(), &length, framing);
  out.resize(result == kRunLengthDecoded ? static_cast<std::size_t>(length) : 0);
  return {result, result == kRunLengthDecoded ? length : -1, out};
}

TEST(RecordRedaction, RunLengthCodeDecodesAlikeAfterFilling) {
  const std::vector<Bytes> cases = {
      {0x25, 0x42, 0x34, 0x31, 0x31, 0x0f, 0x5e},  // literals around a run
      {0x31, 0x31, 0x05, 0x31, 0x31, 0x02},        // a run right after a run of the same byte
      {0x2a, 0x58, 0x58, 0x03, 0x2b},              // payload that looks like the filler
      {0x41, 0x42, 0x43, 0x43},                    // ends inside a run: truncated
      {0x58},                                      // one byte
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x00},        // runs whose count is the byte itself
      {0x2b, 0x2a, 0x2b, 0x2b, 0x01},              // literals the fillers' own bytes, then a run
  };
  for (const Bytes& original : cases) {
    Recorded recorded;
    std::array<unsigned char, 64> buffer{};
    recorded.Arrive(original, buffer.data());
    const Decoded before = Decode(original, &recorded, buffer.data());
    recorded.Forgotten(buffer.data(), buffer.size());
    const Bytes& redacted = recorded.Value(0);
    ASSERT_EQ(redacted.size(), original.size());
    const Decoded after = Decode(redacted);
    EXPECT_EQ(after.result, before.result);
    EXPECT_EQ(after.length, before.length);
    for (const unsigned char byte : after.bytes) EXPECT_TRUE(kFillers.count(byte)) << int(byte);
  }
}

// A value split in two and copied into an assembly out of order, its first byte framing: the
// framing stays, the rest is filler only once the assembly too has let go of it, and a run that
// crosses the two copies stays a run.
TEST(RecordRedaction, CopiesAreFollowedUntilTheLastIsForgotten) {
  Recorded recorded;
  const Bytes first{0x01, 0x34, 0x35, 0x36, 0x36};
  const Bytes second{0x02, 0x04, 0x37, 0x38};
  std::array<unsigned char, 8> platform{};
  std::array<unsigned char, 16> assembly{};
  recorded.Arrive(second, platform.data());
  recorded.Framing(platform.data(), 1);
  recorded.Copied(platform.data() + 1, assembly.data() + 4, 3);
  std::copy(second.begin() + 1, second.end(), assembly.begin() + 4);
  recorded.Forgotten(platform.data(), platform.size());
  recorded.Arrive(first, platform.data());
  recorded.Framing(platform.data(), 1);
  recorded.Copied(platform.data() + 1, assembly.data(), 4);
  std::copy(first.begin() + 1, first.end(), assembly.begin());
  recorded.Forgotten(platform.data(), platform.size());
  EXPECT_EQ(recorded.Value(0), second) << "its bytes are still in the assembly";

  const Bytes coded(assembly.begin(), assembly.begin() + 7);
  const Decoded before = Decode(coded, &recorded, assembly.data());
  recorded.Forgotten(assembly.data(), assembly.size());
  EXPECT_EQ(recorded.Value(0)[0], 0x02);
  EXPECT_EQ(recorded.Value(1)[0], 0x01);
  Bytes stream(recorded.Value(1).begin() + 1, recorded.Value(1).end());
  stream.insert(stream.end(), recorded.Value(0).begin() + 1, recorded.Value(0).end());
  const Decoded after = Decode(stream);
  EXPECT_EQ(after.result, kRunLengthDecoded);
  EXPECT_EQ(after.length, before.length);
}

// Bytes no reader took or marked are card data: filler, alternating so that none make a run, once
// no buffer holds them or once their value is settled; a settled value takes no later mark.
TEST(RecordRedaction, UnmarkedBytesBecomeFiller) {
  Recorded recorded;
  std::array<unsigned char, 8> platform{};
  recorded.Arrive(Bytes{0x00, 0x25, 0x42, 0x42, 0x34}, platform.data());
  recorded.Framing(platform.data(), 1);
  recorded.Forgotten(platform.data(), platform.size());
  EXPECT_EQ(recorded.Value(0), (Bytes{0x00, 0x2b, 0x2a, 0x2b, 0x2a}));
  EXPECT_EQ(recorded.redaction.OpenValues(), 0u);
}

TEST(RecordRedaction, SettledValuesAreFinal) {
  Recorded recorded;
  std::array<unsigned char, 8> older{};
  std::array<unsigned char, 8> newer{};
  recorded.Arrive(Bytes{0x01, 0x25, 0x42}, older.data(), 100);
  recorded.Arrive(Bytes{0x02, 0x3b, 0x34}, newer.data(), 300);
  recorded.redaction.Settle(recorded.record, 200);
  EXPECT_EQ(recorded.Value(0), (Bytes{0x2a, 0x2b, 0x2a}));
  EXPECT_EQ(recorded.Value(1), (Bytes{0x02, 0x3b, 0x34})) << "came later: still open";
  recorded.Framing(older.data(), 1);
  EXPECT_EQ(recorded.Value(0)[0], 0x2a) << "a mark after settling brings nothing back";
  recorded.Framing(newer.data(), 1);
  recorded.redaction.Settle(recorded.record);
  EXPECT_EQ(recorded.Value(1), (Bytes{0x02, 0x2b, 0x2a}));
  EXPECT_EQ(recorded.redaction.OpenValues(), 0u);
}

}  // namespace
}  // namespace cardble::record
