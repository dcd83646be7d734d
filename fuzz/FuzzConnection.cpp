/*
 * Runs one reader connection against the simulated world, from opening through fed notifications
 * and read values to a checked teardown. Time moves only through Settle and Advance until the
 * destructor, so a handler that pauses stays paused until one of them is called. Settle is
 * therefore what lets a caller compare the recorded deliveries with its expectations.
 */
#include "fuzz/FuzzConnection.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>
#include <thread>

#include "fuzz/FuzzCheck.h"
#include "support/ReaderWorlds.h"

namespace cardble::fuzz {
namespace {

constexpr std::uint32_t kSettleStepMs = 5;
// Real time a handler gets to finish before the clock is moved for it; a handler that is not
// pausing finishes well within it.
constexpr auto kSettleGrace = std::chrono::microseconds(200);
// Fast enough that the device's closing pauses cost microseconds.
constexpr double kDestructionScale = 1e6;

}  // namespace

FuzzConnection::FuzzConnection(const sim::DeviceSpec& device, std::int32_t globalFlag)
    : world_(sim::SimWorld::Instance()) {
  world_.Reset();
  world_.SetTimeScale(0);
  device_ = world_.AddDevice(device);
  SetGlobalFlag(globalFlag);
  const std::vector<std::string> names = test::EnumerateConnectionNames();
  FUZZ_CHECK(names.size() == 1, "the reader is found");
  connection_ = OpenConnection(names[0].c_str());
  // The flag outlives this connection, so it goes back to 0 before the check and cannot carry over
  // into the next input.
  SetGlobalFlag(0);
  FUZZ_CHECK(connection_ != nullptr, "the reader opens");
  host_.Attach(connection_);
}

FuzzConnection::~FuzzConnection() {
  Settle();
  // With the clock stopped, the pauses of closing would not end; it has to run before the
  // connection is destroyed. The counts below are taken only once the world is idle.
  world_.SetTimeScale(kDestructionScale);
  connection_->DestroyConnection(1);
  world_.WaitForIdle();
  FUZZ_CHECK(world_.OpenHandles() == 0, "no handle left after destruction");
  FUZZ_CHECK(world_.LiveRegistrations() == 0, "no registration left after destruction");
  FUZZ_CHECK(world_.LiveThreads() == 0, "no thread left after destruction");
  world_.SetTimeScale(0);
}

void FuzzConnection::Notify(const Guid& characteristic, Bytes value) {
  world_.Notify(device_, sim::LongUuid(characteristic), std::move(value));
}

void FuzzConnection::QueueRead(const Guid& characteristic, Bytes value) {
  world_.QueueRead(device_, sim::LongUuid(characteristic), std::move(value));
}

std::uint32_t FuzzConnection::Settle() {
  // The posted function shares ownership of the flag, which therefore stays valid even if that
  // function is released after Settle has returned.
  auto done = std::make_shared<std::atomic<bool>>(false);
  world_.Post([done] { *done = true; });
  std::uint32_t moved = 0;
  while (!*done) {
    const auto until = std::chrono::steady_clock::now() + kSettleGrace;
    while (!*done && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    // The wait also ends when the grace runs out, so the flag decides whether time must move. A
    // handler pausing for 12 ms takes three steps, and 15 is returned.
    if (*done) break;
    world_.Advance(kSettleStepMs);
    moved += kSettleStepMs;
  }
  return moved;
}

void FuzzConnection::Advance(std::uint32_t milliseconds) { world_.Advance(milliseconds); }

bool IsKnownEvent(const test::HostRecorder::Event& event) {
  static constexpr std::string_view kMessageTexts[] = {
      "Decompress data error", "Decompress data length error", "Failed to get all packs",
      "time out for swipe end"};
  static constexpr std::string_view kBlockTexts[] = {"receive data failed",
                                                     "BLOCK DATA Cannot be exceed 512 bytes"};
  // A text counts only under its own code: 17 with "receive data failed" falls through to false.
  if (event.value != 0) return false;
  if (event.code == 17)
    for (std::string_view text : kMessageTexts)
      if (event.text == text) return true;
  if (event.code == 255)
    for (std::string_view text : kBlockTexts)
      if (event.text == text) return true;
  return false;
}

}  // namespace cardble::fuzz
