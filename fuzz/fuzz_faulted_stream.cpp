// A stream of messages of any reader family with the platform failing underneath it: the input
// chooses the family, then a program of good and bad messages, platform faults armed on the
// operations a live connection calls (reads, writes, the presence poll, allocations) with their
// pattern of failed and good answers, clock steps, host writes and reads, and disarming.
//
// What must hold whatever the order:
//  - the listener hears only the known codes and texts;
//  - the host is handed at most one delivery per message played, none longer than the longest
//    message played;
//  - once the faults are gone, a well-formed message still arrives intact;
//  - destruction leaves no handle, registration or thread (FuzzConnection).
#include <algorithm>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzConnection.h"
#include "robustness/ReaderFamilies.h"

namespace {

using cardble::fuzz::Bytes;
using cardble::fuzz::FuzzConnection;
using cardble::fuzz::FuzzInput;
using cardble::sim::Operation;
using cardble::test::Family;

constexpr Operation kLiveOperations[] = {Operation::kRead, Operation::kWrite, Operation::kPresence,
                                         Operation::kAllocate};
constexpr cardble::HResult kFailure = 0x80070057;  // E_INVALIDARG
constexpr std::uint32_t kRecoveryTries = 8;

class FaultedStream {
 public:
  FaultedStream(Family family, FuzzConnection& reader) : family_(family), reader_(reader) {}

  // Answers for the next calls of an operation: bit i of pattern set means call i fails.
  void Arm(Operation operation, std::uint8_t pattern, std::uint8_t calls) {
    std::vector<cardble::HResult> answers;
    for (std::uint8_t i = 0; i < calls % 9; ++i)
      answers.push_back((pattern >> i) & 1 ? kFailure : 0);
    reader_.World().ScriptAnswers(std::nullopt, operation, std::nullopt, answers);
    armed_.push_back(operation);
  }

  void Disarm() {
    for (Operation operation : armed_) reader_.World().ClearAnswers(operation);
    armed_.clear();
  }

  void Good() {
    if (const auto bytes = cardble::test::PlayGoodMessage(family_, reader_.Device(), next_++))
      Played(bytes->size());
    Check();
  }

  void Bad() {
    if (cardble::test::PlayBadMessage(family_, reader_.Device(), next_++)) Played(0);
    Check();
  }

  void Send(const Bytes& bytes) {
    if (bytes.empty()) return;
    reader_.Connection()->Send(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0);
    Check();
  }

  void Receive() {
    unsigned char buffer[512];
    std::int32_t length = sizeof buffer;
    reader_.Connection()->Receive(buffer, &length);
    FUZZ_CHECK(length >= 0 && length <= static_cast<std::int32_t>(sizeof buffer),
               "a read gives at most the buffer");
  }

  void Advance(std::uint32_t milliseconds) {
    reader_.Advance(milliseconds);
    Check();
  }

  // The faults gone, a good message arrives intact within a few tries (the host reads what a
  // failed Receive left). A value that a failed read of the reader's left queued is dropped, as a
  // reader's next value replaces it: any number of failed reads would otherwise leave as many
  // stale values ahead of every message that follows.
  void CheckRecovery() {
    Disarm();
    DropStaleReads();
    for (int read = 0; read < 8; ++read) Receive();
    for (std::uint32_t attempt = 0; attempt < kRecoveryTries; ++attempt) {
      const std::size_t before = reader_.Deliveries().size();
      const auto expected =
          cardble::test::PlayGoodMessage(family_, reader_.Device(), 1000 + attempt);
      if (!expected) return;  // a family that hands the host nothing
      Played(expected->size());
      Check();
      const auto deliveries = reader_.Deliveries();
      for (std::size_t i = before; i < deliveries.size(); ++i)
        if (deliveries[i].bytes == *expected) return;
    }
    FUZZ_CHECK(false, "a good message arrives intact once the faults are gone");
  }

 private:
  void DropStaleReads() {
    cardble::sim::SimWorld& world = reader_.World();
    for (const auto& service : world.AttributeTable(reader_.Device()))
      for (const auto& characteristic : service.characteristics)
        world.DropReads(reader_.Device(), characteristic.uuid);
  }

  void Played(std::size_t length) {
    ++played_;
    longest_ = std::max(longest_, length);
  }

  void Check() {
    reader_.Settle();
    for (const auto& event : reader_.Events())
      FUZZ_CHECK(cardble::fuzz::IsKnownEvent(event), "only known codes and texts");
    const auto deliveries = reader_.Deliveries();
    FUZZ_CHECK(deliveries.size() <= played_, "at most one delivery per message played");
    for (const auto& delivery : deliveries)
      FUZZ_CHECK(delivery.bytes.size() <= std::max<std::size_t>(longest_, 1),
                 "no delivery longer than the longest message played");
  }

  Family family_;
  FuzzConnection& reader_;
  std::vector<Operation> armed_;
  std::uint32_t next_ = 0;
  std::size_t played_ = 0;
  std::size_t longest_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const Family family =
      cardble::test::kEveryFamily[input.Byte() % std::size(cardble::test::kEveryFamily)];
  FuzzConnection reader(cardble::test::FamilyDevice(family, "Faulted"),
                        cardble::test::FamilyGlobalFlag(family));
  FaultedStream stream(family, reader);
  for (int step = 0; step < 64 && !input.Empty(); ++step) {
    switch (input.Byte() % 7) {
      case 0: {
        const Operation operation = kLiveOperations[input.Byte() % std::size(kLiveOperations)];
        const std::uint8_t pattern = input.Byte();
        stream.Arm(operation, pattern, input.Byte());
        break;
      }
      case 1:
        stream.Good();
        break;
      case 2:
        stream.Bad();
        break;
      case 3:
        stream.Advance(input.Word() % 8000);
        break;
      case 4:
        stream.Send(input.Take(input.Byte() % 24));
        break;
      case 5:
        stream.Receive();
        break;
      case 6:
        stream.Disarm();
        break;
    }
  }
  stream.CheckRecovery();
  return 0;
}
