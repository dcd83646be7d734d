// OstrandOverGatt: the block-transfer reader of the Ostrand service (BrevanOverGatt differs only
// in its service). Card data comes in blocks as for TorvexCWriteBack, but messages are typed:
//   0x01, 0x03  run-length coded: the host gets the type byte, then the decoded payload
//   0x02        plain: the type byte, then the header's length of payload bytes (at most those
//               that arrived)
//   0x00        plain, untyped: the whole message as it came (header included)
//   others      nothing is delivered
// A response is fetched from Char0200Uuid the moment the reader announces it and kept in
// responseStore; only then does the host hear the status event {0x01, 0x01}, and its Receive
// takes the oldest response kept.
//
// A block announced with more than 512 bytes is refused, neither read nor acknowledged, and ends
// its message like any other refused block (see BlockPath).
//
// Threads: the StoringStatusHandler runs on the platform's notification thread; Send and Receive
// run on the host's thread. No lock is held while the host is called, so a host may call Send and
// Receive from inside its callbacks.
#pragma once

#include "gatt/RawDataStore.h"
#include "readers/packet/TorvexCWriteBack.h"

namespace cardble {

class OstrandOverGatt : public TorvexCWriteBack {
 public:
  // The largest value a characteristic can have, and so the largest response.
  static constexpr std::int32_t kResponseAreaSize = 512;

  using TorvexCWriteBack::TorvexCWriteBack;

  // Discards every response not yet taken, then sends as TorvexOverGatt does.
  std::int32_t CARDBLE_THISCALL Send(const unsigned char* data, std::int32_t length,
                                     std::int32_t unused) override;
  // The oldest kept response, when there is one, into the room the host gave: *length when
  // positive, else kResponseAreaSize. A response that does not fit stays kept, and the answer is
  // -1 with length set to the room it needs. Without a kept response, TorvexCWriteBack's read and
  // write-back.
  std::int32_t CARDBLE_THISCALL Receive(unsigned char* buffer, std::int32_t* length) override;
  bool CARDBLE_THISCALL Open() override;
  // Switches Char0201Uuid's notifications off and registers the StoringStatusHandler on
  // Char0202Uuid, up to kSubscribeAttempts attempts kSubscribePauseMs apart.
  bool CARDBLE_THISCALL Subscribe(GattDeviceContext* context) override;

  // Responses read and not yet taken by the host.
  int KeptResponses() const { return responseStore_.Size(); }

 private:
  void StoringStatusHandler(const unsigned char* data, std::int32_t length);
  void StoreResponse(const StatusNotification& status, HostNotices& notices);
  void TakeTypedBlock(const StatusNotification& status, HostNotices& notices);
  BlockPath::BlockRead ReadBlock(unsigned char* place, std::int32_t length);
  static void DeliverTypedMessage(const BlockPath::Message& message, HostNotices& notices);

  RawDataStore responseStore_;
};

}  // namespace cardble
