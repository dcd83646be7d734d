/*
 * Tracks a message by block index: Admit starts or spoils it, Place judges each read, End wipes
 * and resets it.
 */
#include "readers/packet/BlockPath.h"

namespace cardble {

void BlockPath::Abandon() {
  std::lock_guard hold(lock_);
  End();
}

bool BlockPath::Admit(int index) {
  if (!BlockAssembly::HasSlot(index)) return false;
  if (index == 0) {
    End();  // an unfinished message is not continued by the next one
    inProgress_ = true;
  } else if (!inProgress_ || index > nextIndex_) {
    inProgress_ = true;
    failed_ = true;
  }
  return true;
}

BlockPath::Step BlockPath::Place(int index, std::int32_t asked, const BlockRead& read) {
  const std::int32_t count = std::clamp(read.count, 0, asked);
  if (!read.ok || (count == 0 && asked > 0)) return Step::kFailed;
  if (count >= BlockAssembly::kSlotSize) {
    // A block sent again must not lower the limit: block 1 repeated after block 2 leaves it at 3.
    nextIndex_ = std::max(nextIndex_, index + 1);
    return Step::kMoreFollow;
  }
  if (failed_) return Step::kFailed;
  // Block 2 with 100 bytes gives 2 × 512 + 100 = 1124.
  total_ = index * BlockAssembly::kSlotSize + count;
  return Step::kComplete;
}

void BlockPath::Fail(HostNotices& notices) {
  End();
  notices.Report(kBlockFailed, "receive data failed");
}

void BlockPath::End() {
  // Admit sets inProgress_ before any read, so an idle assembly needs no wipe.
  if (inProgress_) assembly_.Wipe();
  inProgress_ = false;
  failed_ = false;
  nextIndex_ = 0;
  total_ = 0;
}

}  // namespace cardble
