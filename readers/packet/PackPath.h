// The pack path of TorvexCWriteBack: with the global flag at 1 when it subscribes, the reader may
// push a card's data as numbered packs on Char0201Uuid:
//   header pack  00, coding (01: run-length coded), decoded length (big-endian), 16 payload bytes
//   data pack    k (1 to 254), 19 payload bytes at 16 + (k - 1) × 19
//   end pack     FF, optionally the number of packs in the message, header pack included
// Packs may come in any order; a pack that comes again replaces its place and its count. A
// message must end within 1800 ms of its first pack, or its SwipeEndWatcher drops it and reports
// "time out for swipe end".
//
// The host is only ever handed bytes that arrived in the message it gets, and a message that is
// not whole is never delivered. A message is whole when its header pack and every data pack up to
// the last the end pack counts (or, for a 1-byte end pack, up to the highest that came) arrived, no
// pack beyond that last one came, and its packs' bytes lie end to end within the assembly: each
// pack begins at or before where the packs before it reach (a header pack with fewer than 16
// payload bytes followed by data packs leaves a gap), and the last one ends within the 8192 bytes.
// The message is then the bytes from 0 to the furthest one a pack placed. Any other message fails
// with "Failed to get all packs", and so does the end pack of a message that timed out. An end pack
// with no message in progress delivers, decodes and reports nothing. Every mark of a message (its
// bytes, its packs, the highest pack number, the header pack's coding and length) is wiped when it
// ends, however it ends.
//
// Threads: the packs are handled on the platform's notification thread, one at a time; the
// watcher looks on its own thread. Everything both reach is under lock_, and no host callback runs
// under it: outcomes go into HostNotices, handed on by the caller once the call has returned.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/LibraryMutex.h"
#include "readers/packet/BlockAssembly.h"
#include "readers/packet/HostNotices.h"
#include "readers/packet/SwipeEndWatcher.h"

namespace cardble {

class PackPath {
 public:
  static constexpr unsigned char kEndPack = 0xFF;
  static constexpr std::uint32_t kSwipeEndTimeoutMs = 1800;
  static constexpr std::uint32_t kEndPackPauseMs = 50;
  static constexpr std::uint32_t kWatcherStopWaitMs = 20;

  // What the watcher found: whether it timed a message out, and how long until it should look
  // again.
  struct SwipeEndLook {
    bool timedOut = false;
    std::uint32_t waitMs = 0;
  };

  // look: the connection's look for the watcher (see SwipeEndWatcher).
  explicit PackPath(SwipeEndWatcher::Look look);
  PackPath(const PackPath&) = delete;
  PackPath& operator=(const PackPath&) = delete;

  // A header or data pack; its first pack begins a message and, unless the watcher is to look
  // again by itself, wakes it to time the message.
  void TakeDataOrHeaderPack(const unsigned char* data, std::int32_t length, std::uint32_t now);

  // The end pack in three steps, with the caller's pauses between them:
  //  1. how long to wait for packs the end pack promises beyond the highest one seen (0 or 50 ms);
  //  2. checks the message for missing packs and takes it from the watcher; answers whether a
  //     watcher runs (then the caller waits the watcher stop pause);
  //  3. adds the delivery or the failure to notices and forgets the message.
  std::uint32_t PauseBeforeCheck(const unsigned char* data, std::int32_t length);
  bool CheckAndStopTiming();
  void Finish(HostNotices& notices);

  // The watcher's look: drops the message in progress once more than 1800 ms have passed since
  // its first pack (the caller then reports the time-out).
  SwipeEndLook LookForSwipeEnd(std::uint32_t now);

 private:
  // The look itself: the time-out of the message in progress, and the wait until the next look.
  SwipeEndLook TimeMessage(std::uint32_t now);
  void BeginMessage(std::uint32_t now);
  void PlaceDataPack(const unsigned char* data, std::int32_t length);
  void PlaceHeaderPack(const unsigned char* data, std::int32_t length);
  void CountPack(int number, std::int32_t bytes);
  // The bytes the whole message holds from offset 0; none when it is not whole.
  std::optional<std::int32_t> WholeLength() const;
  void DeliverMessage(HostNotices& notices);
  // Forgets the message: counters, marks and its bytes.
  void DropMessage();

  LibraryMutex lock_;
  std::array<unsigned char, 256> packReceived_{};
  // Payload bytes each pack of the current message placed; a repeated pack replaces its length.
  std::array<std::int32_t, 256> packLength_{};
  std::int32_t placedEnd_ = 0;      // how far into the assembly the current message's packs wrote
  std::int32_t packsReceived_ = 0;  // different packs of the current message, header pack included
  std::int32_t packTotal_ = 0;
  std::int32_t highestPack_ = -1;    // of the current message, the header pack counting as 0
  bool compressed_ = false;          // of the current message's header pack
  std::int32_t expectedLength_ = 0;  // of the current message's header pack
  bool failed_ = false;  // stays set after a time-out until the next message or end pack
  std::optional<std::uint32_t> messageStartTick_;  // none: no message in progress
  bool endSeen_ = false;  // the message is its end pack's now; the watcher leaves it alone
  // The watcher's last look left it a timed wait. Such a wait ends at most 1801 ms after that look
  // (after the first pack of the message it timed, or the look itself when the message was in its
  // end pack), and so in time for a message that begins now: the message begins without waking
  // the watcher, and back-to-back messages cost it one wake-up every 1.8 s rather than one each. A
  // look that leaves it waiting to be woken clears this.
  bool watcherLooksBack_ = false;
  // After the marks and counters: a message of a few packs then touches them and the assembly's
  // first bytes in one or two pages of memory rather than three.
  BlockAssembly assembly_;  // header-pack payload at 0, data pack k at 16 + (k - 1) × 19
  // Last: it goes first, so no look of the watcher meets a member that has gone.
  SwipeEndWatcher watcher_;
};

}  // namespace cardble
