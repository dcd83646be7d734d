// An RFduino bridge's serial notifications, lengths and bytes chosen by the input (mostly the
// 20-byte continuations a frame is made of). The log the reader writes is held against a model of
// the frame log: every frame ended is written whole, in arrival order, with its newline and the
// running counts; a frame that outgrows the buffer is written when the buffer is full and never
// past it. The host is handed nothing. Each input ends with a frame of the expected 883 bytes,
// which must be the log's last frame, intact.
#include <string>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzConnection.h"
#include "gatt/CharacteristicUuids.h"
#include "platform/sim/SimWorld.h"
#include "support/ReaderWorlds.h"

namespace {

using cardble::fuzz::Bytes;
using cardble::fuzz::FuzzConnection;
using cardble::fuzz::FuzzInput;

constexpr const char* kLogFile = "RFDUINO.log";
constexpr std::size_t kContinuation = 20;
constexpr std::size_t kExpectedFrame = 883;
constexpr std::size_t kFrameCapacity = 4094;  // the frame, its newline and a zero byte fit 4096

// The frame log as the reader keeps it; its counts outlive connections, as the reader's do.
class FrameLogModel {
 public:
  void Take(const Bytes& value) {
    if (value.empty()) return;  // an empty value reaches no handler
    std::size_t at = 0;
    while (at < value.size()) {
      const std::size_t count = std::min(value.size() - at, kFrameCapacity - frame_.size());
      frame_.append(value.begin() + at, value.begin() + at + count);
      at += count;
      if (frame_.size() == kFrameCapacity) {
        End();
        if (at == value.size()) return;
      }
    }
    if (value.size() != kContinuation) End();
  }

  std::string log;

 private:
  void End() {
    ++frames_;
    if (frame_.size() != kExpectedFrame) ++drops_;
    char counts[96];
    std::snprintf(counts, sizeof counts, "Total : %d   Drop Frame : %d \n", frames_, drops_);
    log += frame_ + "\n" + counts;
    frame_.clear();
  }

  std::string frame_;
  int frames_ = 0;
  int drops_ = 0;
};

FrameLogModel& Model() {
  static FrameLogModel model;
  return model;
}

Bytes ChooseNotification(FuzzInput& input) {
  const std::uint8_t shape = input.Byte();
  if (shape < 200) return input.Take(kContinuation);
  return input.Take(shape % 2 ? input.Byte() : input.Word() % 600);
}

// The world keeps the log in memory and empties it with every new connection's world.
std::string ReadLog() {
  const Bytes log = cardble::sim::SimWorld::Instance().FileContents(kLogFile);
  return std::string(log.begin(), log.end());
}

}  // namespace

// The reader's log stays in the simulated world's memory: no folder is written.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  cardble::sim::SimWorld::KeepFilesInMemory(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  FrameLogModel& model = Model();
  model.log.clear();
  FuzzConnection reader(cardble::test::RFDuinoDevice("Fuzz"));
  const cardble::Guid serial = cardble::RFDuinoChar2221Uuid;
  auto notify = [&](Bytes value) {
    model.Take(value);
    reader.Notify(serial, std::move(value));
  };
  while (!input.Empty()) notify(ChooseNotification(input));
  notify({0x0A});  // ends any frame the input left open
  Bytes frame(kExpectedFrame);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i % 251);
  for (std::size_t at = 0; at < frame.size(); at += kContinuation)
    notify(Bytes(frame.begin() + at, frame.begin() + std::min(at + kContinuation, frame.size())));
  reader.Settle();

  const std::string log = ReadLog();
  FUZZ_CHECK(log == model.log, "every frame logged whole, in order, with its counts");
  FUZZ_CHECK(log.find(std::string(frame.begin(), frame.end()) + "\n") != std::string::npos,
             "the good frame is logged intact");
  FUZZ_CHECK(reader.Deliveries().empty() && reader.Events().empty(),
             "an RFduino bridge hands the host nothing");
  return 0;
}
