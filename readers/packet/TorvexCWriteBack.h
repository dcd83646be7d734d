// TorvexCWriteBack: a Torvex reader that announces responses and card-data blocks with 4-byte
// status notifications on Char0202Uuid and wants every read acknowledged on Char0203Uuid with its
// write-back record.
//  - A response: the host hears the status event {0x01, 0x01} and fetches it with Receive.
//  - Card data (the BlockPath): the connection fetches the blocks itself, with its own Receive; a
//    complete message of a non-zero type is run-length coded, decoded and checked against its
//    header before the host gets the decoded bytes; one of type 0x00 is handed over as it came.
//  - With the global flag at 1 when subscribing, the reader may also push card data as numbered
//    packs on Char0201Uuid (the PackPath, with its SwipeEndWatcher).
// The two paths keep a message each, apart: neither begins, ends, times out, decodes or delivers
// the other's.
//
// Threads: the handlers run on the platform's notification thread; Receive on the host's thread
// and, for the blocks, on the notification thread; the SwipeEndWatcher on its own thread. No lock
// is held while the host is called: each path works out what the host is to hear under its own
// lock and the connection hands it on afterwards, in the order it was worked out.
#pragma once

#include <cstdint>
#include <memory>

#include "gatt/TorvexOverGatt.h"
#include "readers/packet/BlockPath.h"
#include "readers/packet/DecodeAndCheck.h"
#include "readers/packet/HostNotices.h"
#include "readers/packet/PackPath.h"
#include "readers/status/StatusNotification.h"
#include "readers/status/WriteBackRecord.h"

namespace cardble {

class TorvexCWriteBack : public TorvexOverGatt {
 public:
  static constexpr std::uint32_t kSwipeEndTimeoutMs = PackPath::kSwipeEndTimeoutMs;
  static constexpr std::uint32_t kEndPackPauseMs = PackPath::kEndPackPauseMs;
  static constexpr std::uint32_t kWatcherStopWaitMs = PackPath::kWatcherStopWaitMs;
  static constexpr std::int32_t kMessageFailed = cardble::kMessageFailed;
  static constexpr std::int32_t kBlockFailed = BlockPath::kBlockFailed;

  explicit TorvexCWriteBack(GattDeviceContext* context);
  ~TorvexCWriteBack() override;

  // TorvexOverGatt's read of readCharacteristic, then the write-back record to Char0203Uuid.
  std::int32_t CARDBLE_THISCALL Receive(unsigned char* buffer, std::int32_t* length) override;
  // Registers the BlockStatusHandler on Char0202Uuid (up to kSubscribeAttempts attempts,
  // kSubscribePauseMs apart) and, when the global flag is 1 at an attempt, the PackHandler on
  // Char0201Uuid, once for all attempts.
  bool CARDBLE_THISCALL Subscribe(GattDeviceContext* context) override;

 protected:
  // Hands the notices to dataCallback and the listener, in order; no lock may be held.
  void Tell(const HostNotices& notices);

  WriteBackRecord writeBack;
  BlockPath blocks;

 private:
  void BlockStatusHandler(const unsigned char* data, std::int32_t length);
  BlockPath::BlockRead ReceiveBlock(unsigned char* place, std::int32_t length);
  static void DeliverBlockMessage(const BlockPath::Message& message, HostNotices& notices);

  bool StartPackPath();
  void PackHandler(const unsigned char* data, std::int32_t length);
  void TakeEndPack(const unsigned char* data, std::int32_t length);
  std::uint32_t LookForSwipeEnd();

  // Only in pack mode: a connection that never takes packs has no pack machinery.
  std::unique_ptr<PackPath> packs_;
};

}  // namespace cardble
