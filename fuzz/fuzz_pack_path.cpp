// The pack path of a TorvexCWriteBack reader subscribed with the global flag at 1. The input
// chooses header, data and end packs (their numbers, lengths and bytes, repeats of the last pack),
// the clock steps between them (so the SwipeEndWatcher's time-out is fuzzed too) and now and then
// a block status, whose message must be kept apart from the packs'. The clock is stopped: only the
// input (and the settling of a handler's own pauses) moves it.
//
// What must hold whatever the order:
//  - codes 17 and 255 with their texts only;
//  - each end pack ends at most one message: one delivery or one failure, never both;
//  - a plain pack message is no longer than its packs count (16 for a header pack, the payload of
//    each data pack), a decoded one no longer than the decode area;
//  - "time out for swipe end" only once more than 1800 ms have passed since a message began, and
//    never for a message whose end pack has been handled;
//  - afterwards a well-formed message still arrives intact.
#include <algorithm>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzConnection.h"
#include "gatt/CharacteristicUuids.h"
#include "support/ReaderWorlds.h"

namespace {

using cardble::fuzz::Bytes;
using cardble::fuzz::FuzzConnection;
using cardble::fuzz::FuzzInput;

constexpr std::uint8_t kHeaderPack = 0x00;
constexpr std::uint8_t kEndPack = 0xFF;
constexpr std::uint32_t kSwipeEndTimeoutMs = 1800;
constexpr std::size_t kHeaderPackCount = 16;
constexpr std::size_t kDecodeArea = 2048;
constexpr std::size_t kAssembly = 8192;
constexpr const char* kTimeOut = "time out for swipe end";

class PackProgram {
 public:
  explicit PackProgram(FuzzConnection& reader) : reader_(reader) {}

  void Pack(Bytes pack) {
    last_ = pack;
    if (pack[0] == kEndPack)
      End(std::move(pack));
    else
      Begin(std::move(pack));
  }

  void Repeat() {
    if (!last_.empty()) Pack(last_);
  }

  void Advance(std::uint32_t milliseconds) {
    const Counts before = Count();
    reader_.Advance(milliseconds);
    reader_.Settle();
    CheckTimeOuts(before);
    CheckOutcomes(before, 0);
  }

  // A block message of one block, read as nothing: it ends at once, in one outcome at most.
  void Block(Bytes status) {
    const Counts before = Count();
    reader_.Notify(cardble::Char0202Uuid, std::move(status));
    reader_.Settle();
    CheckTimeOuts(before);
    CheckOutcomes(before, 1);
  }

 private:
  struct Counts {
    std::size_t deliveries = 0;
    std::size_t outcomes = 0;  // deliveries and failures other than time-outs
    std::size_t timeOuts = 0;
  };

  Counts Count() const {
    Counts counts;
    const auto deliveries = reader_.Deliveries();
    counts.deliveries = deliveries.size();
    counts.outcomes = deliveries.size();
    for (const auto& event : reader_.Events()) {
      FUZZ_CHECK(cardble::fuzz::IsKnownEvent(event), "known code and text");
      if (event.text == kTimeOut)
        ++counts.timeOuts;
      else
        ++counts.outcomes;
    }
    return counts;
  }

  void Begin(Bytes pack) {
    if (!open_) beganAt_ = reader_.World().Now();
    open_ = true;
    counted_ += pack[0] == kHeaderPack ? kHeaderPackCount : pack.size() - 1;
    const Counts before = Count();
    reader_.Notify(cardble::Char0201Uuid, std::move(pack));
    reader_.Settle();
    CheckTimeOuts(before);
    CheckOutcomes(before, 0);
  }

  void End(Bytes pack) {
    const Counts before = Count();
    reader_.Notify(cardble::Char0201Uuid, std::move(pack));
    reader_.Settle();
    CheckTimeOuts(before);
    CheckOutcomes(before, 1);
    const auto deliveries = reader_.Deliveries();
    for (std::size_t i = before.deliveries; i < deliveries.size(); ++i) {
      const std::size_t length = deliveries[i].bytes.size();
      FUZZ_CHECK(length <= std::max(std::min(counted_, kAssembly), kDecodeArea),
                 "a pack message is no longer than its packs, or than the decode area");
    }
    open_ = false;
    counted_ = 0;
  }

  void CheckTimeOuts(const Counts& before) const {
    const Counts after = Count();
    if (after.timeOuts == before.timeOuts) return;
    FUZZ_CHECK(open_, "no time-out without a message in progress");
    FUZZ_CHECK(reader_.World().Now() - beganAt_ > kSwipeEndTimeoutMs,
               "no time-out within 1800 ms of a message's first pack");
  }

  void CheckOutcomes(const Counts& before, std::size_t allowed) const {
    FUZZ_CHECK(Count().outcomes - before.outcomes <= allowed,
               "at most one delivery or failure per ended message");
  }

  FuzzConnection& reader_;
  Bytes last_;
  bool open_ = false;          // a pack other than an end pack came since the last end pack
  std::uint32_t beganAt_ = 0;  // when the first of them came
  std::size_t counted_ = 0;    // what they count, at most
};

Bytes HeaderPack(FuzzInput& input) {
  const std::uint8_t shape = input.Byte();
  const std::size_t length = shape % 4 == 0 ? shape % 24 : 20;
  Bytes pack = input.Take(length);
  if (!pack.empty()) pack[0] = kHeaderPack;
  if (pack.size() > 1) pack[1] = pack[1] % 2;  // mostly coded or plain, as readers send it
  return pack.empty() ? Bytes{kHeaderPack} : pack;
}

Bytes DataPack(FuzzInput& input) {
  const std::uint8_t choice = input.Byte();
  std::uint8_t number = choice < 240 ? 1 + choice % 6 : choice;
  if (number == kHeaderPack || number == kEndPack) number = 1;
  const std::uint8_t shape = input.Byte();
  Bytes pack{number};
  const Bytes payload = input.Take(shape % 4 == 0 ? shape % 30 : 19);
  pack.insert(pack.end(), payload.begin(), payload.end());
  return pack;
}

Bytes EndPack(FuzzInput& input) {
  const std::uint8_t shape = input.Byte();
  if (shape % 3 == 0) return {kEndPack};
  return {kEndPack, static_cast<std::uint8_t>(shape % 3 == 1 ? shape % 8 : input.Byte())};
}

void RunProgram(FuzzInput& input, PackProgram& program) {
  while (!input.Empty()) {
    switch (input.Byte() % 9) {
      case 0:
        program.Pack(HeaderPack(input));
        break;
      case 1:
      case 2:
      case 3:
        program.Pack(DataPack(input));
        break;
      case 4:
        program.Pack(EndPack(input));
        break;
      case 5:
        program.Repeat();
        break;
      case 6:
        program.Advance(input.Byte() % 64);
        break;
      case 7:
        program.Advance(input.Byte() * 10u);
        break;
      case 8:
        program.Block({0x01, static_cast<std::uint8_t>(input.Byte() % 2), input.Byte(), 0x00});
        break;
    }
  }
}

// Ends whatever the input left open, then a plain message of 44 bytes: header pack, data packs 2
// and 1, end pack FF 03.
void SendGoodMessage(FuzzConnection& reader) {
  reader.Notify(cardble::Char0201Uuid, {kEndPack, 0x00});
  reader.Settle();
  Bytes message(44);
  for (std::size_t i = 0; i < message.size(); ++i)
    message[i] = static_cast<std::uint8_t>(3 * i + 5);
  Bytes header = {kHeaderPack, 0x00, 0x00, 44};
  header.insert(header.end(), message.begin(), message.begin() + 16);
  Bytes second = {0x02};
  second.insert(second.end(), message.begin() + 35, message.end());
  Bytes first = {0x01};
  first.insert(first.end(), message.begin() + 16, message.begin() + 35);
  const std::size_t before = reader.Deliveries().size();
  for (Bytes* pack : {&header, &second, &first}) reader.Notify(cardble::Char0201Uuid, *pack);
  reader.Notify(cardble::Char0201Uuid, {kEndPack, 0x03});
  reader.Settle();
  const auto deliveries = reader.Deliveries();
  FUZZ_CHECK(deliveries.size() == before + 1, "a good pack message still arrives");
  FUZZ_CHECK(deliveries.back().bytes == message, "a good pack message arrives intact");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  FuzzConnection reader(
      cardble::test::TorvexDevice("Fuzz", cardble::test::TorvexShape::kCWriteBack), 1);
  PackProgram program(reader);
  RunProgram(input, program);
  SendGoodMessage(reader);
  return 0;
}
