#include "readers/packet/PackPath.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/FramingObserver.h"
#include "readers/packet/DecodeAndCheck.h"

namespace cardble {
namespace {

constexpr unsigned char kHeaderPack = 0x00;
constexpr std::int32_t kHeaderPackLead = 4;
constexpr std::int32_t kHeaderPackCount = 16;
constexpr std::int32_t kDataPackStride = 19;

// Where the payload of pack number goes in the assembly.
std::int32_t PlaceOf(int number) {
  return number == 0 ? 0 : kHeaderPackCount + (number - 1) * kDataPackStride;
}

}  // namespace

PackPath::PackPath(SwipeEndWatcher::Look look) : watcher_(std::move(look)) {}

void PackPath::TakeDataOrHeaderPack(const unsigned char* data, std::int32_t length,
                                    std::uint32_t now) {
  bool wake = false;
  {
    std::lock_guard hold(lock_);
    if (!messageStartTick_) {
      BeginMessage(now);
      wake = !watcherLooksBack_;
    }
    if (data[0] == kHeaderPack)
      PlaceHeaderPack(data, length);
    else
      PlaceDataPack(data, length);
  }
  if (wake) watcher_.Wake();
}

void PackPath::BeginMessage(std::uint32_t now) {
  messageStartTick_ = now;
  endSeen_ = false;
  failed_ = false;
}

void PackPath::PlaceDataPack(const unsigned char* data, std::int32_t length) {
  const int number = data[0];
  const std::int32_t offset = PlaceOf(number);
  const std::int32_t bytes = length - 1;
  const auto placed = static_cast<std::size_t>(std::min(bytes, BlockAssembly::kSize - offset));
  std::memcpy(assembly_.Data() + offset, data + 1, placed);
  MarkCopied(data + 1, assembly_.Data() + offset, placed);
  placedEnd_ = std::max(placedEnd_, offset + static_cast<std::int32_t>(placed));
  CountPack(number, bytes);
}

// A header pack shorter than its 4 leading bytes has neither the decoded length nor the coding of
// the message: the message cannot be delivered and fails at its end pack. A longer one counts the
// payload bytes it holds, not the 16 its place has room for: bytes it did not bring are no part of
// the message.
void PackPath::PlaceHeaderPack(const unsigned char* data, std::int32_t length) {
  if (length < kHeaderPackLead) {
    failed_ = true;
    return;
  }
  MarkFraming(data, kHeaderPackLead);
  compressed_ = data[1] == 0x01;
  expectedLength_ = (data[2] << 8) | data[3];
  const std::int32_t bytes = length - kHeaderPackLead;
  const auto placed = static_cast<std::size_t>(std::min(bytes, BlockAssembly::kSize));
  std::memcpy(assembly_.Data(), data + kHeaderPackLead, placed);
  MarkCopied(data + kHeaderPackLead, assembly_.Data(), placed);
  placedEnd_ = std::max(placedEnd_, static_cast<std::int32_t>(placed));
  CountPack(0, bytes);
}

void PackPath::CountPack(int number, std::int32_t bytes) {
  packLength_[static_cast<std::size_t>(number)] = bytes;
  unsigned char& received = packReceived_[static_cast<std::size_t>(number)];
  packsReceived_ += received == 0 ? 1 : 0;
  received = 1;
  highestPack_ = std::max(highestPack_, number);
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
  endSeen_ = true;
  return watcher_.Started();
}

// Without its header pack a message has neither its first bytes nor its coding. Packs may overlap
// (the bytes of a pack longer than its place run into the next one's), but none may begin beyond
// where the packs before it reach. Every pack below the total came and none beyond it when no pack
// beyond it came and as many different ones as the total did.
std::optional<std::int32_t> PackPath::WholeLength() const {
  if (highestPack_ >= packTotal_ || packsReceived_ != packTotal_) return std::nullopt;
  std::int32_t reach = 0;
  for (int number = 0; number < packTotal_; ++number) {
    const std::int32_t offset = PlaceOf(number);
    if (offset > reach) return std::nullopt;
    reach = std::max(reach, offset + packLength_[static_cast<std::size_t>(number)]);
  }
  if (reach > BlockAssembly::kSize) return std::nullopt;
  return reach;
}

// A time-out during the end pack's pauses has dropped the message already and left failed_ set;
// an end pack that found no message at all has nothing to deliver or report.
void PackPath::Finish(HostNotices& notices) {
  std::lock_guard hold(lock_);
  if (messageStartTick_ || failed_) DeliverMessage(notices);
  DropMessage();
  failed_ = false;
}

void PackPath::DeliverMessage(HostNotices& notices) {
  const std::optional<std::int32_t> length =
      failed_ || !messageStartTick_ ? std::nullopt : WholeLength();
  if (!length) {
    notices.Report(kMessageFailed, "Failed to get all packs");
    return;
  }
  if (compressed_)
    DecodeAndCheck(assembly_.Data(), *length, expectedLength_, std::nullopt, notices);
  else
    notices.Deliver(assembly_.Data(), *length);
}

// Every mark goes with the bytes: a mark left behind would vouch for a pack whose bytes are gone.
// Only what the message reached is wiped: the rest was left wiped by the message before, and a
// message of a few packs is not made to write the whole assembly and every mark.
void PackPath::DropMessage() {
  const auto marked = static_cast<std::size_t>(highestPack_ + 1);
  std::fill_n(packReceived_.begin(), marked, 0);
  std::fill_n(packLength_.begin(), marked, 0);
  assembly_.WipeFirst(placedEnd_);
  placedEnd_ = 0;
  packsReceived_ = 0;
  packTotal_ = 0;
  highestPack_ = -1;
  compressed_ = false;
  expectedLength_ = 0;
  messageStartTick_.reset();
}

PackPath::SwipeEndLook PackPath::LookForSwipeEnd(std::uint32_t now) {
  std::lock_guard hold(lock_);
  const SwipeEndLook look = TimeMessage(now);
  watcherLooksBack_ = look.waitMs != kInfinite;
  return look;
}

// A message in its end pack is no longer timed, but it ends within the end pack's pauses and
// another may follow at once: the watcher looks back by itself in time for one that begins from now
// on (see watcherLooksBack_), rather than being woken by it. Packs handed over faster than the
// watcher wakes meet it here every time, and so a run of messages wakes it once, not once each.
// Only a look that finds no message at all leaves it waiting to be woken.
PackPath::SwipeEndLook PackPath::TimeMessage(std::uint32_t now) {
  if (!messageStartTick_) return {false, kInfinite};
  if (endSeen_) return {false, kSwipeEndTimeoutMs + 1};
  // Unsigned: a message begun just before the tick count wrapped is timed across the wrap.
  const std::uint32_t elapsed = now - *messageStartTick_;
  if (elapsed <= kSwipeEndTimeoutMs) return {false, kSwipeEndTimeoutMs - elapsed + 1};
  failed_ = true;
  DropMessage();
  return {true, kInfinite};
}

}  // namespace cardble
