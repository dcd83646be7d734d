#include "readers/packet/PackPath.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "gatt/FramingObserver.h"
#include "readers/packet/DecodeAndCheck.h"

namespace cardble {
namespace {

constexpr unsigned char kHeaderPack = 0x00;
constexpr std::int32_t kHeaderPackLead = 4;
constexpr std::int32_t kHeaderPackCount = 16;
constexpr std::int32_t kDataPackStride = 19;

}  // namespace

PackPath::PackPath(SwipeEndWatcher::Look look) : watcher_(std::move(look)) {}

void PackPath::TakeDataOrHeaderPack(const unsigned char* data, std::int32_t length,
                                    std::uint32_t now) {
  bool begun = false;
  {
    std::lock_guard hold(lock_);
    if (!messageStartTick_) {
      BeginMessage(now);
      begun = true;
    }
    if (data[0] == kHeaderPack)
      PlaceHeaderPack(data, length);
    else
      PlaceDataPack(data, length);
  }
  if (begun) watcher_.Wake();
}

void PackPath::BeginMessage(std::uint32_t now) {
  messageStartTick_ = now;
  endSeen_ = false;
  failed_ = false;
}

void PackPath::PlaceDataPack(const unsigned char* data, std::int32_t length) {
  const int number = data[0];
  const std::int32_t offset = kHeaderPackCount + (number - 1) * kDataPackStride;
  const std::int32_t bytes = length - 1;
  const auto placed = static_cast<std::size_t>(std::min(bytes, BlockAssembly::kSize - offset));
  std::memcpy(assembly_.Data() + offset, data + 1, placed);
  MarkCopied(data + 1, assembly_.Data() + offset, placed);
  CountPack(number, bytes);
  highestPack_ = std::max(highestPack_, number);
}

// A header pack shorter than its 4 leading bytes has neither the decoded length nor the coding of
// the message: the message cannot be delivered and fails at its end pack.
void PackPath::PlaceHeaderPack(const unsigned char* data, std::int32_t length) {
  if (length < kHeaderPackLead) {
    failed_ = true;
    return;
  }
  MarkFraming(data, kHeaderPackLead);
  compressed_ = data[1] == 0x01;
  expectedLength_ = (data[2] << 8) | data[3];
  const auto placed =
      static_cast<std::size_t>(std::min(length - kHeaderPackLead, BlockAssembly::kSize));
  std::memcpy(assembly_.Data(), data + kHeaderPackLead, placed);
  MarkCopied(data + kHeaderPackLead, assembly_.Data(), placed);
  CountPack(0, kHeaderPackCount);
}

void PackPath::CountPack(int number, std::int32_t bytes) {
  byteCount_ += bytes - packCounted_[static_cast<std::size_t>(number)];
  packCounted_[static_cast<std::size_t>(number)] = bytes;
  packReceived_[static_cast<std::size_t>(number)] = 1;
}

std::uint32_t PackPath::PauseBeforeCheck(const unsigned char* data, std::int32_t length) {
  std::lock_guard hold(lock_);
  if (!messageStartTick_) return 0;
  if (length > 1) MarkFraming(data + 1, 1);
  packTotal_ = length > 1 ? data[1] : highestPack_ + 1;
  return length > 1 && packTotal_ > highestPack_ + 1 ? kEndPackPauseMs : 0;
}

bool PackPath::CheckAndStopTiming() {
  std::lock_guard hold(lock_);
  // A time-out during the pause has dropped the message already and left failed_ set.
  if (messageStartTick_) MarkMissingPacks();
  endSeen_ = true;
  return watcher_.Started();
}

// Without its header pack a message has neither its first bytes nor its coding.
void PackPath::MarkMissingPacks() {
  if (packReceived_[0] != 1) failed_ = true;
  for (int number = 1; number < packTotal_; ++number)
    if (packReceived_[static_cast<std::size_t>(number)] != 1) failed_ = true;
}

void PackPath::Finish(HostNotices& notices) {
  std::lock_guard hold(lock_);
  DeliverMessage(notices);
  DropMessage();
  failed_ = false;
}

void PackPath::DeliverMessage(HostNotices& notices) {
  if (failed_) {
    notices.Report(kMessageFailed, "Failed to get all packs");
    return;
  }
  // Packs longer than 20 bytes count more than their places hold; never beyond the assembly.
  const std::int32_t count = std::min(byteCount_, BlockAssembly::kSize);
  if (compressed_)
    DecodeAndCheck(assembly_.Data(), count, expectedLength_, std::nullopt, notices);
  else
    notices.Deliver(assembly_.Data(), count);
}

// Every mark goes with the bytes: a mark left behind would vouch for a pack whose bytes are gone.
void PackPath::DropMessage() {
  packReceived_.fill(0);
  packCounted_.fill(0);
  assembly_.Wipe();
  byteCount_ = 0;
  packTotal_ = 0;
  messageStartTick_.reset();
}

PackPath::SwipeEndLook PackPath::LookForSwipeEnd(std::uint32_t now) {
  std::lock_guard hold(lock_);
  if (!messageStartTick_ || endSeen_) return {false, kInfinite};
  // Unsigned: a message begun just before the tick count wrapped is timed across the wrap.
  const std::uint32_t elapsed = now - *messageStartTick_;
  if (elapsed <= kSwipeEndTimeoutMs) return {false, kSwipeEndTimeoutMs - elapsed + 1};
  failed_ = true;
  DropMessage();
  return {true, kInfinite};
}

}  // namespace cardble
