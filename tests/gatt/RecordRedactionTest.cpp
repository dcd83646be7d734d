// A redacted recording must replay through the same paths: the run-length code decodes to the
// same length (or fails the same way), whatever blocks or packs a run crosses, and framing bytes
// stay while no payload byte does.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "gatt/record/Redaction.h"
#include "readers/packet/DecodeRunLength.h"

namespace cardble::record {
namespace {

constexpr const char* kTorvex = "0508e6f8-ad82-898f-f843-e3410cb60102";
constexpr const char* kData = "0508e6f8-ad82-898f-f843-e3410cb60201";
const std::set<unsigned char> kFillers{0x2a, 0x2b, 0x58};

struct Decoded {
  int result;
  std::int32_t length;
  Bytes bytes;
};

Decoded Decode(const Bytes& coded) {
  Bytes out(4096);
  std::int32_t length = static_cast<std::int32_t>(out.size());
  const int result =
      DecodeRunLength(coded.data(), static_cast<std::int32_t>(coded.size()), out.data(), &length);
  out.resize(result == kRunLengthDecoded ? static_cast<std::size_t>(length) : 0);
  return {result, result == kRunLengthDecoded ? length : -1, out};
}

void ExpectSameDecoding(const Bytes& original, const Bytes& redacted) {
  const Decoded before = Decode(original);
  const Decoded after = Decode(redacted);
  EXPECT_EQ(after.result, before.result);
  EXPECT_EQ(after.length, before.length);
  for (const unsigned char byte : after.bytes) EXPECT_TRUE(kFillers.count(byte)) << int(byte);
}

// A Torvex reader whose card data characteristic notifies (packs or fragments); with the
// acknowledgement characteristic it is a write-back reader.
RecordedDevice Reader(bool writeBack) {
  RecordedDevice device;
  RecordedService service{kTorvex, {}};
  service.characteristics.push_back(
      {"0508e6f8-ad82-898f-f843-e3410cb60200", true, true, false, false, {}});
  service.characteristics.push_back({kData, true, false, true, false, {}});
  service.characteristics.push_back(
      {"0508e6f8-ad82-898f-f843-e3410cb60202", false, false, true, false, {}});
  if (writeBack)
    service.characteristics.push_back(
        {"0508e6f8-ad82-898f-f843-e3410cb60203", false, true, false, false, {}});
  device.services.push_back(service);
  return device;
}

TEST(RecordRedaction, RunLengthCodeDecodesAlikeAfterFilling) {
  const std::vector<Bytes> cases = {
      {0x25, 0x42, 0x34, 0x31, 0x31, 0x0f, 0x5e},  // literals around a run
      {0x31, 0x31, 0x05, 0x31, 0x31, 0x02},        // a run right after a run of the same byte
      {0x2a, 0x58, 0x58, 0x03, 0x2b},              // payload that looks like the filler
      {0x41, 0x42, 0x43, 0x43},                    // ends inside a run: truncated
      {0x58},                                      // one byte
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x00},        // runs whose count is the byte itself
  };
  for (const Bytes& original : cases) {
    Bytes redacted = original;
    Redaction::FillKeepingRuns(redacted, 0);
    EXPECT_EQ(redacted.size(), original.size());
    ExpectSameDecoding(original, redacted);
  }
}

TEST(RecordRedaction, PacksAreOneStreamInPackOrderWhateverOrderTheyCame) {
  RecordedDevice device = Reader(true);
  // Payload: header pack 16 bytes, pack 1 and pack 2 19 bytes each; a run crosses into pack 2.
  Bytes payload;
  for (int i = 0; i < 16 + 17; ++i) payload.push_back(static_cast<unsigned char>(0x30 + i % 10));
  payload.push_back(0x39);  // pack 1 ends with the pair 39 39 ...
  payload.push_back(0x39);
  payload.push_back(0x07);  // ... whose count opens pack 2
  for (int i = 0; i < 18; ++i) payload.push_back(static_cast<unsigned char>(0x41 + i));
  Bytes header{0x00, 0x01, 0x00, 0x00};
  header.insert(header.end(), payload.begin(), payload.begin() + 16);
  Bytes one{0x01};
  one.insert(one.end(), payload.begin() + 16, payload.begin() + 35);
  Bytes two{0x02};
  two.insert(two.end(), payload.begin() + 35, payload.end());
  const Bytes end{0xff, 0x03};
  Redaction redaction;
  for (const Bytes& pack : {header, two, one, end}) {  // pack 2 comes before pack 1
    device.script.push_back(TimedNotification{0, kData, pack, 0, 0});
    redaction.Notified(0, device, device.script.size() - 1);
  }
  const Bytes& h = device.script[0].value;
  const Bytes& p2 = device.script[1].value;
  const Bytes& p1 = device.script[2].value;
  EXPECT_EQ(Bytes(h.begin(), h.begin() + 4), Bytes(header.begin(), header.begin() + 4));
  EXPECT_EQ(p1[0], 0x01);
  EXPECT_EQ(p2[0], 0x02);
  EXPECT_EQ(device.script[3].value, end);
  Bytes stream(h.begin() + 4, h.end());
  stream.insert(stream.end(), p1.begin() + 1, p1.end());
  stream.insert(stream.end(), p2.begin() + 1, p2.end());
  ExpectSameDecoding(payload, stream);
}

TEST(RecordRedaction, BlocksKeepTheMessageHeaderAndRunsAcrossThem) {
  RecordedDevice device = Reader(true);
  Bytes first{0x01, 0x02, 0x10};  // coded, decoded length 0x210
  while (first.size() < 510) first.push_back(static_cast<unsigned char>(0x30 + first.size() % 7));
  first.push_back(0x5a);
  first.push_back(0x5a);  // a pair at the end of the 512-byte block; its count opens the next
  const Bytes last{0x20, 0x25, 0x3f};
  device.reads.push_back(ReadQueue{kData, {first, last}});
  Redaction redaction;
  redaction.Read(0, device, 0, 0);
  redaction.Read(0, device, 0, 1);
  const Bytes& a = device.reads[0].values[0];
  const Bytes& b = device.reads[0].values[1];
  EXPECT_EQ(Bytes(a.begin(), a.begin() + 3), Bytes(first.begin(), first.begin() + 3));
  Bytes original(first.begin() + 3, first.end());
  original.insert(original.end(), last.begin(), last.end());
  Bytes redacted(a.begin() + 3, a.end());
  redacted.insert(redacted.end(), b.begin(), b.end());
  ExpectSameDecoding(original, redacted);
}

TEST(RecordRedaction, ReportReadersKeepOnlyTheFragmentNumberAndResponsesNothing) {
  RecordedDevice device = Reader(false);
  device.script.push_back(TimedNotification{0, kData, {0x00, 0x25, 0x42, 0x34}, 0, 0});
  device.script.push_back(TimedNotification{0, kData, {0xff}, 0, 0});
  device.reads.push_back(ReadQueue{"0508e6f8-ad82-898f-f843-e3410cb60200", {{0x90, 0x00, 0x41}}});
  Redaction redaction;
  redaction.Notified(0, device, 0);
  redaction.Notified(0, device, 1);
  redaction.Read(0, device, 0, 0);
  EXPECT_EQ(device.script[0].value, (Bytes{0x00, 0x2a, 0x2b, 0x2a}));
  EXPECT_EQ(device.script[1].value, (Bytes{0xff}));
  EXPECT_EQ(device.reads[0].values[0], (Bytes{0x2a, 0x2b, 0x2a}));
}

}  // namespace
}  // namespace cardble::record
