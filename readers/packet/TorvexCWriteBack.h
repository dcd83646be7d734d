// TorvexCWriteBack: a Torvex reader that announces responses and card-data blocks with 4-byte
// status notifications on Char0202Uuid and wants every read acknowledged on Char0203Uuid.
//  - A response: the host hears the status event {0x01, 0x01} and fetches it with Receive.
//  - Card data (the block path): the connection fetches the blocks itself into `assembly`; the
//    first block shorter than 512 bytes completes the message, whose run-length coded payload is
//    decoded and checked against its header before the host sees it.
//  - With the global flag at 1 when subscribing (the pack path), the reader may also push card
//    data as numbered packs on Char0201Uuid: a header pack (0x00), data packs 1 to 254 and an end
//    pack (0xFF). A message must end within 1800 ms of its first pack, or its SwipeEndWatcher
//    reports "time out for swipe end".
//
// Threads: the handlers run on the platform's notification thread; Receive on the host's thread
// and, for the blocks, on the notification thread; each SwipeEndWatcher on a thread of its own.
// packLock guards everything a watcher and a handler can both reach (assembly and the pack marks);
// the single values they share are atomics. A watcher belongs to the message that started it (its
// generation): it never times out, reports or resets a later message. At most one watcher watches
// at a time (the next message's first pack ends the previous one's, unless that one is already
// reporting its time-out, which it finishes on its own), and the destructor stops and joins the
// watcher before any member goes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "gatt/TorvexOverGatt.h"
#include "readers/packet/BlockAssembly.h"
#include "readers/packet/StatusNotification.h"

namespace cardble {

class TorvexCWriteBack : public TorvexOverGatt {
 public:
  static constexpr std::uint32_t kSwipeEndTimeoutMs = 1800;
  static constexpr std::uint32_t kWatcherPollMs = 10;
  static constexpr std::uint32_t kEndPackPauseMs = 50;
  static constexpr std::uint32_t kWatcherStopWaitMs = 20;
  static constexpr std::int32_t kDecodeAreaSize = 2048;
  static constexpr std::int32_t kMessageFailed = 17;
  static constexpr std::int32_t kBlockFailed = 255;
  // What the host is handed when the reader announces a response: the status event.
  static constexpr unsigned char kStatusEvent[] = {0x01, 0x01};

  explicit TorvexCWriteBack(GattDeviceContext* context);
  ~TorvexCWriteBack() override;

  // TorvexOverGatt's read of readCharacteristic, then the write-back record to Char0203Uuid.
  std::int32_t CARDBLE_THISCALL Receive(unsigned char* buffer, std::int32_t* length) override;
  // Registers the BlockStatusHandler on Char0202Uuid (up to kSubscribeAttempts attempts,
  // kSubscribePauseMs apart) and, when the global flag is 1 at an attempt, the PackHandler on
  // Char0201Uuid, once for all attempts.
  bool CARDBLE_THISCALL Subscribe(GattDeviceContext* context) override;

  std::atomic<std::int32_t> byteCount{0};
  BlockAssembly assembly;
  std::array<unsigned char, 256> packReceived{};
  std::atomic<std::uint32_t> messageStartTick{0};  // 0: no message in progress
  std::atomic<std::int32_t> packTotal{0};
  std::int32_t highestPack = -1;  // never lowered
  bool compressed = false;
  std::int32_t expectedLength = 0;
  std::atomic<bool> failed{false};
  std::atomic<std::uint32_t> lastPackTick{0};
  std::atomic<bool> endSeen{false};
  std::atomic<bool> watcherStarted{false};
  std::mutex packLock;
  // Bytes 0 and 1 of the last 4-byte status, byte 0 in the low half: one word, so that a Receive
  // on the host's thread never echoes one byte of each of two statuses.
  std::atomic<std::uint16_t> writeBack{0};

 protected:
  // What fetching one block gave: whether the fetch could be made, and the bytes now in the slot.
  struct BlockRead {
    bool ok = true;
    std::int32_t count = 0;
  };
  // Reads (and acknowledges) at most length bytes into place.
  using BlockFetch = std::function<BlockRead(unsigned char* place, std::int32_t length)>;
  // Hands on a complete block message of total bytes.
  using MessageDelivery = std::function<void(const MessageHeader& header, std::int32_t total)>;

  // Keeps bytes 0 and 1 of a status as the write-back record.
  void RememberStatus(const StatusNotification& status);
  // Writes the write-back record {byte 0, byte 1, 0x00} to Char0203Uuid; the answer is not the
  // caller's concern.
  void WriteBack();
  // The block step: refuses a block outside assembly ("receive data failed"), fetches the block
  // into its slot (never more than fits there), adds it to the connection's store and, at the
  // first short block, delivers the message, clears the store and wipes assembly.
  void TakeBlock(const StatusNotification& status, const BlockFetch& fetch,
                 const MessageDelivery& deliver);
  // Decodes count payload bytes and delivers them, preceded by typeByte when given, if they decode
  // to exactly expected bytes; otherwise reports the failure with code 17 and sets failed.
  void DecodeAndCheck(const unsigned char* payload, std::int32_t count, std::int32_t expected,
                      std::optional<unsigned char> typeByte);
  // A message of type 0x00 is delivered as it came: all total bytes from the start of assembly,
  // header included. The header's length may promise more than arrived, and the pack counter has
  // nothing to do with blocks; only total is sure to be this message's own bytes.
  void DeliverWhole(std::int32_t total);

 private:
  void BlockStatusHandler(const unsigned char* data, std::int32_t length);
  void DeliverBlockMessage(const MessageHeader& header, std::int32_t total);

  void PackHandler(const unsigned char* data, std::int32_t length);
  void TakeDataOrHeaderPack(const unsigned char* data, std::int32_t length, std::uint32_t now);
  void PlaceDataPack(const unsigned char* data, std::int32_t length);
  void PlaceHeaderPack(const unsigned char* data, std::int32_t length);
  void CountPack(int number, std::int32_t bytes);
  void TakeEndPack(const unsigned char* data, std::int32_t length);
  void MarkMissingPacks();
  void DeliverPackMessage();
  // Forgets the pack message: counters, marks, store and the bytes in assembly.
  void DropPackMessage();

  void StartSwipeEndWatcher(std::uint32_t generation, std::uint32_t start);
  void RetireSwipeEndWatcher();
  void StopSwipeEndWatcher();
  void EndWatcherThread(Handle thread);
  void SwipeEndWatcher(std::uint32_t generation, std::uint32_t start);
  void TimeOutMessage(std::uint32_t generation);

  // Bytes each pack of the current message counted, so that a repeated pack replaces its count.
  std::array<std::int32_t, 256> packCounted_{};
  std::atomic<std::uint32_t> messageGeneration_{0};
  std::atomic<Handle> watcherThread_{kInvalidHandle};
  Handle watcherWake_ = kInvalidHandle;  // auto-reset: wakes a polling watcher at once
  std::atomic<bool> watchersStopping_{false};
  bool watcherReporting_ = false;  // under packLock: the watcher has timed out and reports
  bool packHandlerRegistered_ = false;
};

}  // namespace cardble
