// The block path of the block-fetching readers: TorvexCWriteBack, OstrandOverGatt or
// BrevanOverGatt (the input's first byte picks). The input chooses status notifications (blocks
// with their index and announced length, responses, stray statuses of any length) and the value
// each read of the reader returns, which may be longer or shorter than asked, or empty; and it
// makes the host Receive and Send. Each operation is settled before the next, and what it made the
// reader hand the host is held against a model of the message being assembled:
//  - at most one delivery or one failure per message; the codes are 17 and 255 with their texts;
//  - a message is its blocks from index 0 on, in turn (a block sent again lands on its place
//    again): a block refused, a read that gives fewer bytes than announced, a block beyond the
//    next one, or a message shorter than its 3-byte header fails ("receive data failed", once per
//    message), and nothing of it is delivered later; the empty block that ends sixteen full ones
//    is taken;
//  - a delivery never carries more than the message's blocks can hold, and every byte of it is a
//    byte of this message's blocks, decoded exactly where the type is run-length coded;
//  - responses reach the host's Receive intact, oldest first.
// Reads are answered as the platform answers them: the reader's value record has room for 4 bytes
// more than it asks for, so a value up to 4 bytes longer gives the bytes asked for; a value longer
// still is "more data", which the reader sees as a failed read (0 bytes), and the value stays.
// At the end a well-formed message must still arrive intact.
#include <algorithm>
#include <array>
#include <deque>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzConnection.h"
#include "fuzz/ReferenceDecoder.h"
#include "gatt/CharacteristicUuids.h"
#include "support/ReaderWorlds.h"

namespace {

using cardble::fuzz::Bytes;
using cardble::fuzz::FuzzConnection;
using cardble::fuzz::FuzzInput;
using Event = cardble::test::HostRecorder::Event;

constexpr std::int32_t kSlot = 512;
constexpr std::int32_t kSlots = 16;
constexpr std::int32_t kAssembly = kSlot * kSlots;
constexpr std::size_t kDecodeArea = 2048;

enum class Reader { kTorvexCWriteBack, kOstrand, kBrevan };

// What one operation should make the reader hand the host.
struct Outcome {
  std::vector<Bytes> deliveries;
  std::vector<Event> events;
};

class BlockModel {
 public:
  explicit BlockModel(Reader reader) : typed_(reader != Reader::kTorvexCWriteBack) {}

  // The typed readers fetch responses themselves and refuse blocks above 512 bytes.
  bool Typed() const { return typed_; }

  // Whether the reader reads a block so announced, and how much it asks for. The empty block
  // that ends sixteen full ones needs no slot.
  static bool HasRoom(int index, std::int32_t length) {
    return index < kSlots || (index == kSlots && length == 0);
  }
  bool Reads(int index, std::int32_t length) const {
    return HasRoom(index, length) && (!typed_ || length <= kSlot);
  }
  static std::int32_t Asked(int index, std::int32_t length) {
    return std::clamp(length, 0, kAssembly - index * kSlot);
  }

  // A block announced with length, of which the read gave value.
  Outcome Block(int index, std::int32_t length, const Bytes& value) {
    Outcome outcome;
    if (typed_ && length > kSlot) {
      End();
      outcome.events = {{255, "BLOCK DATA Cannot be exceed 512 bytes", 0},
                        {255, "receive data failed", 0}};
      return outcome;
    }
    if (!HasRoom(index, length)) return Failed();
    if (index == 0) {
      End();
      inProgress_ = true;
    } else if (!inProgress_ || index > next_) {
      inProgress_ = true;
      spoilt_ = true;
    }
    const std::int32_t asked = Asked(index, length);
    const std::int32_t count = static_cast<std::int32_t>(value.size());
    if (count < asked) spoilt_ = true;
    std::copy_n(value.begin(), count, assembly_.begin() + index * kSlot);
    if (asked >= kSlot) {
      next_ = std::max(next_, index + 1);
      // A full block read short fails its message at once; the rest of it is still read.
      return count < asked ? ReportOnce() : outcome;
    }
    const std::int32_t total = index * kSlot + asked;
    if (spoilt_ || total < 3) return Failed();
    Complete(total, outcome);
    End();
    return outcome;
  }

  // A response, of which the typed readers' read gave value.
  Outcome Response(const Bytes& value) {
    Outcome outcome;
    if (!typed_) {
      outcome.deliveries = {{0x01, 0x01}};
      return outcome;
    }
    if (value.empty()) return outcome;
    responses.push_back(value);
    if (responses.size() > 256) responses.pop_front();
    outcome.deliveries = {{0x01, 0x01}};
    return outcome;
  }

  std::deque<Bytes> responses;

 private:
  // The host hears of a failed message once, however many of its blocks follow.
  Outcome ReportOnce() {
    if (reported_) return {};
    reported_ = true;
    return Outcome{{}, {{255, "receive data failed", 0}}};
  }
  Outcome Failed() {
    const Outcome outcome = ReportOnce();
    End();
    return outcome;
  }
  void End() {
    assembly_.fill(0);
    inProgress_ = false;
    spoilt_ = false;
    reported_ = false;
    next_ = 0;
  }

  void Complete(std::int32_t total, Outcome& outcome) const {
    const std::uint8_t type = assembly_[0];
    const std::int32_t expected = (assembly_[1] << 8) | assembly_[2];
    const std::int32_t payload = total - 3;
    const bool coded = typed_ ? (type == 0x01 || type == 0x03) : type != 0x00;
    if (coded) {
      const auto decoded = cardble::fuzz::ReferenceDecode(
          assembly_.data() + 3, static_cast<std::size_t>(std::max(payload, 0)), kDecodeArea);
      using Decoding = cardble::fuzz::ReferenceDecoding;
      if (decoded.outcome != Decoding::Outcome::kDecoded)
        outcome.events = {{17, "Decompress data error", 0}};
      else if (static_cast<std::int32_t>(decoded.bytes.size()) != expected)
        outcome.events = {{17, "Decompress data length error", 0}};
      else if (typed_)
        outcome.deliveries = {Prefixed(type, decoded.bytes.begin(), decoded.bytes.end())};
      else
        outcome.deliveries = {decoded.bytes};
    } else if (type == 0x00) {
      outcome.deliveries = {Bytes(assembly_.begin(), assembly_.begin() + total)};
    } else if (type == 0x02) {
      const std::int32_t count = std::clamp(expected, 0, std::max(payload, 0));
      outcome.deliveries = {Prefixed(type, assembly_.begin() + 3, assembly_.begin() + 3 + count)};
    }
  }

  template <typename Iterator>
  static Bytes Prefixed(std::uint8_t type, Iterator begin, Iterator end) {
    Bytes bytes{type};
    bytes.insert(bytes.end(), begin, end);
    return bytes;
  }

  bool typed_;
  std::array<std::uint8_t, kAssembly> assembly_{};
  bool inProgress_ = false;
  bool spoilt_ = false;    // a block of the message is missing or read short
  bool reported_ = false;  // its failure was reported
  int next_ = 0;
};

std::int32_t ChooseLength(FuzzInput& input) {
  switch (input.Byte() % 4) {
    case 0:
      return kSlot;
    case 1:
      return kSlot + 1 + input.Byte();
    case 2:
      return input.Word();
    default:
      return input.Byte();
  }
}

// The value a read returns, relative to what the status announced.
Bytes ChooseValue(FuzzInput& input, std::int32_t length) {
  const std::int32_t asked = std::min(length, 600);
  switch (input.Byte() % 4) {
    case 0:
      return {};
    case 1:
      return input.Take(static_cast<std::size_t>(std::max(asked - 1 - input.Byte() % 8, 0)));
    case 2:
      return input.Take(static_cast<std::size_t>(asked + 1 + input.Byte() % 8));
    default:
      return input.Take(static_cast<std::size_t>(asked));
  }
}

// The values queued for the reader's reads, answered as the platform answers them: the oldest
// one, cut to the capacity, when it fits the read's record (capacity + 4 value bytes), else "more
// data" with nothing taken.
class ReadQueue {
 public:
  static constexpr std::int32_t kRecordSpare = 4;
  void Queue(Bytes value) { values_.push_back(std::move(value)); }
  bool Empty() const { return values_.empty(); }
  Bytes Read(std::int32_t capacity) {
    if (values_.empty()) return {};
    if (static_cast<std::int32_t>(values_.front().size()) > capacity + kRecordSpare) return {};
    Bytes value = std::move(values_.front());
    values_.pop_front();
    if (static_cast<std::int32_t>(value.size()) > capacity)
      value.resize(static_cast<std::size_t>(std::max(capacity, 0)));
    return value;
  }

 private:
  std::deque<Bytes> values_;
};

class BlockProgram {
 public:
  BlockProgram(FuzzConnection& reader, Reader kind) : reader_(reader), model_(kind) {}

  void Block(int index, std::int32_t length, Bytes value) {
    reader_.QueueRead(cardble::Char0201Uuid, value);
    data_.Queue(std::move(value));
    selected_ = &data_;
    const Bytes read =
        model_.Reads(index, length) ? data_.Read(BlockModel::Asked(index, length)) : Bytes{};
    Run(Status(0x01, static_cast<std::uint8_t>(index), length), model_.Block(index, length, read));
  }

  void Response(std::int32_t length, Bytes value) {
    reader_.QueueRead(cardble::Char0200Uuid, value);
    responses_.Queue(std::move(value));
    selected_ = &responses_;
    const Bytes read = model_.Typed() ? responses_.Read(std::clamp(length, 0, kSlot)) : Bytes{};
    Run(Status(0x00, 0x00, length), model_.Response(read));
  }

  // Not a status that asks for anything: of another length, another kind, or a response with a
  // non-zero second byte.
  void Stray(Bytes status) {
    if (status.size() == 4 && status[0] <= 0x01) {
      status[0] = 0x00;
      status[1] |= 0x01;
    }
    Run(std::move(status), {});
  }

  void Receive() {
    std::array<unsigned char, 600> buffer{};
    std::int32_t length = kSlot;
    const std::int32_t result = reader_.Connection()->Receive(buffer.data(), &length);
    const Bytes given(buffer.begin(), buffer.begin() + std::clamp(length, 0, kSlot));
    FUZZ_CHECK(length >= 0 && length <= kSlot, "a receive gives no more than was asked");
    if (model_.Typed() && !model_.responses.empty()) {
      FUZZ_CHECK(result == 0, "a kept response is taken");
      FUZZ_CHECK(given == model_.responses.front(), "responses are taken oldest first, intact");
      model_.responses.pop_front();
      return;
    }
    // Without a kept response the selected characteristic is read directly.
    const Bytes read = selected_ != nullptr ? selected_->Read(kSlot) : Bytes{};
    FUZZ_CHECK(given == read, "a direct receive gives what the reader answered");
  }

  // Whether a block read now would get the value queued next.
  bool ReadsFresh() const { return data_.Empty(); }

  void Send(const Bytes& command) {
    reader_.Connection()->Send(command.data(), static_cast<std::int32_t>(command.size()), 0);
    if (model_.Typed()) model_.responses.clear();
  }

 private:
  static Bytes Status(std::uint8_t kind, std::uint8_t detail, std::int32_t length) {
    return {kind, detail, static_cast<std::uint8_t>(length & 0xFF),
            static_cast<std::uint8_t>((length >> 8) & 0xFF)};
  }

  void Run(Bytes status, const Outcome& expected) {
    const std::size_t deliveriesBefore = reader_.Deliveries().size();
    const std::size_t eventsBefore = reader_.Events().size();
    reader_.Notify(cardble::Char0202Uuid, std::move(status));
    reader_.Settle();
    const auto deliveries = reader_.Deliveries();
    const auto events = reader_.Events();
    FUZZ_CHECK(deliveries.size() - deliveriesBefore == expected.deliveries.size(),
               "deliveries of one status");
    FUZZ_CHECK(events.size() - eventsBefore == expected.events.size(), "failures of one status");
    for (std::size_t i = 0; i < expected.deliveries.size(); ++i)
      FUZZ_CHECK(deliveries[deliveriesBefore + i].bytes == expected.deliveries[i],
                 "a message is delivered exactly as its blocks assembled it");
    for (std::size_t i = 0; i < expected.events.size(); ++i) {
      const Event& event = events[eventsBefore + i];
      FUZZ_CHECK(cardble::fuzz::IsKnownEvent(event), "known code and text");
      FUZZ_CHECK(event.code == expected.events[i].code && event.text == expected.events[i].text,
                 "the failure the message or block earned");
    }
  }

  FuzzConnection& reader_;
  BlockModel model_;
  ReadQueue data_;       // Char0201Uuid
  ReadQueue responses_;  // Char0200Uuid
  ReadQueue* selected_ = nullptr;
};

void RunProgram(FuzzInput& input, BlockProgram& program) {
  while (!input.Empty()) {
    switch (input.Byte() % 8) {
      case 0:
      case 1:
      case 2: {
        // Mostly the first few slots, so that messages complete; now and then any index.
        const std::uint8_t choice = input.Byte();
        const int index = choice < 224 ? choice % 4 : choice;
        const std::int32_t length = ChooseLength(input);
        program.Block(index, length, ChooseValue(input, length));
        break;
      }
      case 3: {
        const std::int32_t length = input.Byte() % 2 ? input.Byte() : input.Word();
        program.Response(length, ChooseValue(input, length));
        break;
      }
      case 4:
        program.Stray(input.Take(input.Byte() % 7));
        break;
      case 5:
        program.Receive();
        break;
      case 6:
        program.Send(input.Take(input.Byte() % 6));
        break;
      case 7:
        program.Stray({input.Byte(), input.Byte(), input.Byte(), input.Byte()});
        break;
    }
  }
}

cardble::sim::DeviceSpec DeviceOf(Reader reader) {
  switch (reader) {
    case Reader::kOstrand:
      return cardble::test::OstrandDevice("Fuzz");
    case Reader::kBrevan:
      return cardble::test::BrevanDevice("Fuzz");
    default:
      return cardble::test::TorvexDevice("Fuzz", cardble::test::TorvexShape::kCWriteBack);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const Reader kind = static_cast<Reader>(input.Byte() % 3);
  FuzzConnection reader(DeviceOf(kind));
  BlockProgram program(reader, kind);
  RunProgram(input, program);
  // A fresh message in one short block: coded {41 41 03 42} for 4 bytes. A value left queued
  // that no read could take (longer than any buffer) would be read first; the model checks that.
  const Bytes good = {0x03, 0x00, 0x04, 0x41, 0x41, 0x03, 0x42};
  const bool fresh = program.ReadsFresh();
  const std::size_t before = reader.Deliveries().size();
  program.Block(0, static_cast<std::int32_t>(good.size()), good);
  if (fresh) {
    const auto deliveries = reader.Deliveries();
    FUZZ_CHECK(deliveries.size() == before + 1, "a good message still arrives");
    Bytes decoded = {0x41, 0x41, 0x41, 0x42};
    if (kind != Reader::kTorvexCWriteBack) decoded.insert(decoded.begin(), 0x03);
    FUZZ_CHECK(deliveries.back().bytes == decoded, "a good message arrives intact");
  }
  return 0;
}
