// A TorvexC reader's notifications, chosen by the input: fragments (sequence number and payload),
// end markers, status notifications of any length, empty values, and host Receives. Everything the
// host is handed is held against a model of the reader: an end marker delivers the message up to
// the furthest byte a fragment of it placed, each byte the latest placed there in this message,
// only when every byte before that one was placed and no fragment would have run past 4096 bytes;
// otherwise, or with no fragment since the last marker, it delivers nothing; each accepted status
// gives exactly one 2-byte event and selects what Receive reads. At the end a well-formed report
// must still arrive intact.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzConnection.h"
#include "gatt/CharacteristicUuids.h"
#include "support/ReaderWorlds.h"

namespace {

using cardble::fuzz::Bytes;
using cardble::fuzz::FuzzConnection;
using cardble::fuzz::FuzzInput;

constexpr std::size_t kCapacity = 4096;
constexpr std::size_t kStride = 19;
constexpr std::uint8_t kEndMarker = 0xFF;

// What the host should have been handed, in order.
class ReaderModel {
 public:
  void Fragment(std::uint8_t sequence, const Bytes& payload) {
    const std::size_t start = sequence * kStride;
    if (payload.empty()) return;
    if (start + payload.size() > kCapacity) {
      overran_ = true;
      return;
    }
    std::copy(payload.begin(), payload.end(), buffer_.begin() + start);
    std::fill_n(placed_.begin() + start, payload.size(), true);
    extent_ = std::max(extent_, start + payload.size());
  }
  void End() {
    const bool whole = !overran_ && std::all_of(placed_.begin(), placed_.begin() + extent_,
                                                [](bool placed) { return placed; });
    if (whole && extent_ > 0) expected.emplace_back(buffer_.begin(), buffer_.begin() + extent_);
    buffer_.fill(0);
    placed_.fill(false);
    extent_ = 0;
    overran_ = false;
  }
  void Status(const Bytes& status) {
    if (status.size() != 4) return;
    std::optional<std::uint8_t> event;
    if (status[0] == 0x00 && status[1] == 0x00) event = 0x01;
    if (status[0] == 0x01 && status[1] == 0x00) event = 0x02;
    if (status[0] == 0x01 && status[1] == 0x01) event = 0x03;
    if (!event) return;
    expected.push_back({0x01, *event});
    selected = status[0] == 0x00 ? &cardble::Char0200Uuid : &cardble::Char0201Uuid;
  }

  std::vector<Bytes> expected;
  const cardble::Guid* selected = nullptr;

 private:
  std::array<std::uint8_t, kCapacity> buffer_{};
  std::array<bool, kCapacity> placed_{};
  std::size_t extent_ = 0;
  bool overran_ = false;
};

void FragmentOperation(FuzzInput& input, FuzzConnection& reader, ReaderModel& model, bool nearby) {
  const std::uint8_t choice = input.Byte();
  // Mostly the first few sequence numbers, so that messages come together.
  std::uint8_t sequence = nearby ? choice % 8 : choice;
  if (sequence == kEndMarker) sequence = 0xFE;
  const Bytes payload = input.Take(input.Byte() % 32);
  Bytes value{sequence};
  value.insert(value.end(), payload.begin(), payload.end());
  reader.Notify(cardble::Char0201Uuid, value);
  model.Fragment(sequence, payload);
}

void ReceiveOperation(FuzzConnection& reader, const ReaderModel& model) {
  using cardble::operator==;
  reader.Settle();
  std::array<unsigned char, 64> buffer{};
  std::int32_t length = static_cast<std::int32_t>(buffer.size());
  reader.Connection()->Receive(buffer.data(), &length);
  FUZZ_CHECK(length >= 0 && length <= static_cast<std::int32_t>(buffer.size()),
             "a receive gives no more than the buffer holds");
  if (model.selected == nullptr) return;
  const std::vector<cardble::sim::Record> reads =
      reader.World().Records(cardble::sim::Record::Kind::kRead);
  FUZZ_CHECK(!reads.empty(), "a receive after a status reads");
  FUZZ_CHECK(reads.back().characteristic.Value.LongUuid == *model.selected,
             "a receive reads what the last status selected");
}

void RunProgram(FuzzInput& input, FuzzConnection& reader, ReaderModel& model) {
  while (!input.Empty()) {
    switch (input.Byte() % 7) {
      case 0:
      case 1:
        FragmentOperation(input, reader, model, true);
        break;
      case 2:
        FragmentOperation(input, reader, model, false);
        break;
      case 3: {
        Bytes end{kEndMarker};
        const Bytes extra = input.Take(input.Byte() % 3);
        end.insert(end.end(), extra.begin(), extra.end());
        reader.Notify(cardble::Char0201Uuid, end);
        model.End();
        break;
      }
      case 4: {
        const std::uint8_t length = input.Byte() % 8 == 0 ? input.Byte() % 7 : 4;
        const Bytes status = input.Take(length);
        reader.Notify(cardble::Char0202Uuid, status);
        model.Status(status);
        break;
      }
      case 5:
        reader.Notify(cardble::Char0201Uuid, {});  // no value: reaches no handler
        break;
      case 6:
        ReceiveOperation(reader, model);
        break;
    }
  }
}

// Ends whatever the input left open, then a report of 45 bytes in three fragments.
void SendGoodReport(FuzzConnection& reader, ReaderModel& model) {
  reader.Notify(cardble::Char0201Uuid, {kEndMarker});
  model.End();
  Bytes report(45);
  for (std::size_t i = 0; i < report.size(); ++i) report[i] = static_cast<std::uint8_t>(i * 7 + 1);
  for (std::uint8_t sequence : {2, 0, 1}) {
    const std::size_t start = sequence * kStride;
    const std::size_t end = std::min(report.size(), start + kStride);
    Bytes value{sequence};
    value.insert(value.end(), report.begin() + start, report.begin() + end);
    reader.Notify(cardble::Char0201Uuid, value);
  }
  reader.Notify(cardble::Char0201Uuid, {kEndMarker});
  model.expected.push_back(report);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  FuzzConnection reader(cardble::test::TorvexDevice("Fuzz", cardble::test::TorvexShape::kC));
  ReaderModel model;
  RunProgram(input, reader, model);
  SendGoodReport(reader, model);
  reader.Settle();

  const auto deliveries = reader.Deliveries();
  FUZZ_CHECK(deliveries.size() == model.expected.size(),
             "one delivery per whole message and per accepted status");
  for (std::size_t i = 0; i < deliveries.size(); ++i) {
    FUZZ_CHECK(deliveries[i].connection == reader.Connection(), "delivered for its connection");
    FUZZ_CHECK(deliveries[i].bytes == model.expected[i], "delivered as placed, nothing stale");
  }
  FUZZ_CHECK(reader.Events().empty(), "a report reader tells its listener nothing");
  return 0;
}
