#include "readers/packet/BlockPath.h"

namespace cardble {

void BlockPath::Abandon() {
  std::lock_guard hold(lock_);
  End();
}

bool BlockPath::Admit(int index, std::int32_t length) {
  if (!BlockAssembly::HasRoomFor(index, length)) return false;
  if (index == 0) {
    End();  // an unfinished message is not continued by the next one
    inProgress_ = true;
  } else if (!inProgress_ || index > nextIndex_) {
    inProgress_ = true;
    failed_ = true;
  }
  return true;
}

// Whether more blocks follow is the status's word: a short read says nothing of the reader's plan.
BlockPath::Step BlockPath::Place(int index, std::int32_t asked, const BlockRead& read) {
  const bool whole = read.ok && read.count >= asked;
  if (!whole) failed_ = true;
  if (asked >= BlockAssembly::kSlotSize) {
    nextIndex_ = std::max(nextIndex_, index + 1);
    return whole ? Step::kMoreFollow : Step::kFailedMoreFollow;
  }
  total_ = index * BlockAssembly::kSlotSize + asked;
  if (failed_ || total_ < MessageHeader::kSize) return Step::kFailed;
  return Step::kComplete;
}

void BlockPath::ReportOnce(HostNotices& notices) {
  if (!reported_) notices.Report(kBlockFailed, "receive data failed");
  reported_ = true;
}

void BlockPath::Fail(HostNotices& notices) {
  ReportOnce(notices);
  End();
}

void BlockPath::End() {
  if (inProgress_) assembly_.Wipe();
  inProgress_ = false;
  failed_ = false;
  reported_ = false;
  nextIndex_ = 0;
  total_ = 0;
}

}  // namespace cardble
