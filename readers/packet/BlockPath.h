// The block path of the block-fetching readers (TorvexCWriteBack, OstrandOverGatt and
// BrevanOverGatt): the reader announces each block of a card-data message with a status (block
// index i, length L), the connection reads it into slot i of its assembly and acknowledges it, and
// the first block shorter than 512 bytes completes the message, which the reader's own rule then
// turns into what the host receives.
//
// A message is its blocks from index 0 on, one after the other; a block the reader sends again
// lands on its own place again. The host is only ever handed bytes that arrived in the message it
// gets, and a message that is not whole is never delivered:
//  - a block of index 0 begins a message; whatever an unfinished one had gathered is wiped;
//  - a block beyond the 16 slots is refused, neither read nor acknowledged, and ends its message;
//    only the empty block that ends a message of 16 full blocks (index 16) needs no slot and is
//    taken;
//  - a block whose read gives fewer bytes than its status announced (none, say) fails its message
//    at once; when the block was announced full, the rest of the message is still read and
//    acknowledged to its end, without a second word to the host. A read that gives more than
//    announced counts the announced bytes only;
//  - a block announced empty is a proper end (a message of a multiple of 512 bytes), but a message
//    shorter than its 3-byte header is no message and fails;
//  - a message with a block missing (an index beyond the next one, or no block 0) is still read
//    and acknowledged to its end, so that the reader moves on, and then fails.
// Every failure is reported once, with code 255 and "receive data failed"; the message's bytes are
// wiped when it ends, however it ends.
//
// Threads: Take runs on the platform's notification thread; the lock keeps two notifications that
// a platform might hand over at once from mixing one message. No host callback runs under it: the
// outcome goes into HostNotices, which the caller hands on after Take has returned.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "base/LibraryMutex.h"
#include "readers/packet/BlockAssembly.h"
#include "readers/packet/HostNotices.h"
#include "readers/packet/MessageHeader.h"
#include "readers/status/StatusNotification.h"

namespace cardble {

class BlockPath {
 public:
  static constexpr std::int32_t kBlockFailed = 255;

  // What fetching one block gave: whether the fetch could be made, and the bytes now in its slot.
  struct BlockRead {
    bool ok = true;
    std::int32_t count = 0;
  };
  // A complete message: its header and its total bytes from the start of the assembly.
  struct Message {
    MessageHeader header;
    const unsigned char* bytes;
    std::int32_t total;
  };

  // Takes the block a status announced. fetch(place, length) reads and acknowledges at most
  // length bytes into place and answers a BlockRead; deliver(message, notices) adds what the host
  // is to receive for a complete message. The assembly is wiped once a message has ended.
  template <class Fetch, class Deliver>
  void Take(const StatusNotification& status, Fetch&& fetch, Deliver&& deliver,
            HostNotices& notices) {
    std::lock_guard hold(lock_);
    const int index = status.detail;
    if (!Admit(index, status.length)) {
      Fail(notices);
      return;
    }
    const std::int32_t asked = std::clamp(status.length, 0, BlockAssembly::RoomAt(index));
    const BlockRead read = fetch(assembly_.Slot(index), asked);
    switch (Place(index, asked, read)) {
      case Step::kMoreFollow:
        return;
      case Step::kFailedMoreFollow:
        ReportOnce(notices);
        assembly_.Wipe();
        return;
      case Step::kFailed:
        Fail(notices);
        return;
      case Step::kComplete:
        deliver(Message{assembly_.Header(), assembly_.Data(), total_}, notices);
        End();
        return;
    }
  }

  // Ends the message in progress without a word to the host, as a block refused before its slot
  // is looked at does.
  void Abandon();

 private:
  // kFailedMoreFollow: the message has failed, and its reader still sends the rest of it.
  enum class Step { kMoreFollow, kFailedMoreFollow, kFailed, kComplete };

  // Whether the block may be taken; begins or spoils the message as its index says.
  bool Admit(int index, std::int32_t length);
  Step Place(int index, std::int32_t asked, const BlockRead& read);
  // Tells the host of the failed message once, however many of its blocks follow.
  void ReportOnce(HostNotices& notices);
  void Fail(HostNotices& notices);
  void End();

  LibraryMutex lock_;
  BlockAssembly assembly_;
  bool inProgress_ = false;
  bool failed_ = false;     // a block of the message is missing: it is read to its end, then fails
  bool reported_ = false;   // the host has heard of the message's failure
  int nextIndex_ = 0;       // the highest index the message's next block may have
  std::int32_t total_ = 0;  // of the message just completed
};

}  // namespace cardble
