#include "readers/packet/TorvexCWriteBack.h"

#include "base/FramingObserver.h"
#include "gatt/CharacteristicUuids.h"
#include "gatt/GlobalFlag.h"
#include "readers/packet/DecodeAndCheck.h"
#include "seam/Platform.h"

namespace cardble {

TorvexCWriteBack::TorvexCWriteBack(GattDeviceContext* context) : TorvexOverGatt(context) {}

// Handlers have stopped before any destructor runs; the pack path stops its watcher as it goes.
TorvexCWriteBack::~TorvexCWriteBack() = default;

std::int32_t TorvexCWriteBack::Receive(unsigned char* buffer, std::int32_t* length) {
  const std::int32_t result = TorvexOverGatt::Receive(buffer, length);
  if (result != 0) return result;
  writeBack.Acknowledge(*deviceContext, serviceHandle);
  return 0;
}

bool TorvexCWriteBack::Subscribe(GattDeviceContext* /*context*/) {
  bool packHandlerRegistered = false;
  return SubscribeWithRetries([this, &packHandlerRegistered] {
    // A second registration of the same handler would hand every pack over twice.
    if (CurrentGlobalFlag() == 1 && !packHandlerRegistered && StartPackPath())
      packHandlerRegistered =
          RegisterHandler(Char0201Uuid, [this](const unsigned char* data, std::int32_t length,
                                               void*) { PackHandler(data, length); }) == 0;
    return RegisterHandler(Char0202Uuid, [this](const unsigned char* data, std::int32_t length,
                                                void*) { BlockStatusHandler(data, length); });
  });
}

void TorvexCWriteBack::Tell(const HostNotices& notices) {
  notices.HandTo(
      [this](const unsigned char* data, std::int32_t length, bool statusEvent) {
        statusEvent ? DeliverStatusEvent(data, length) : Deliver(data, length);
      },
      [this](std::int32_t code, const char* text) { Report(code, text); });
}

// ---- Block path ----

void TorvexCWriteBack::BlockStatusHandler(const unsigned char* data, std::int32_t length) {
  const std::optional<StatusNotification> status = StatusNotification::Parse(data, length);
  if (!status) return;
  writeBack.Remember(*status);
  if (status->IsResponse()) {
    readCharacteristic = &Char0200Uuid;
    DeliverStatusEvent(StatusNotification::kResponseEvent.data(),
                       static_cast<std::int32_t>(StatusNotification::kResponseEvent.size()));
    return;
  }
  if (!status->IsBlock()) return;
  readCharacteristic = &Char0201Uuid;
  HostNotices notices;
  blocks.Take(
      *status,
      [this](unsigned char* place, std::int32_t requested) {
        return ReceiveBlock(place, requested);
      },
      &DeliverBlockMessage, notices);
  Tell(notices);
}

// The connection's own Receive reads the block and acknowledges it; called as this class's own,
// not as the host's slot, it is no step of the host's.
BlockPath::BlockRead TorvexCWriteBack::ReceiveBlock(unsigned char* place, std::int32_t length) {
  std::int32_t count = length;
  const bool ok = TorvexCWriteBack::Receive(place, &count) == 0;
  return BlockPath::BlockRead{ok, count};
}

// Every non-zero type is coded. A message of type 0x00 is delivered as it came: all its bytes,
// header included. The header's length may promise more than arrived, and the pack counter has
// nothing to do with blocks; only the total is sure to be this message's own bytes.
void TorvexCWriteBack::DeliverBlockMessage(const BlockPath::Message& message,
                                           HostNotices& notices) {
  if (message.header.type != 0x00) {
    MarkFraming(message.bytes, MessageHeader::kSize);
    DecodeAndCheck(message.bytes + MessageHeader::kSize, message.total - MessageHeader::kSize,
                   message.header.decodedLength, std::nullopt, notices);
  } else {
    MarkFraming(message.bytes, 1);  // the type alone: the rest is the host's
    notices.Deliver(message.bytes, message.total);
  }
}

// ---- Pack path ----

// Without the pack path (no memory for it) the connection works on the block path alone, as
// when the registration on Char0201Uuid fails.
bool TorvexCWriteBack::StartPackPath() {
  if (packs_) return true;
  try {
    packs_ = std::make_unique<PackPath>([this] { return LookForSwipeEnd(); });
  } catch (...) {
    return false;
  }
  return true;
}

void TorvexCWriteBack::PackHandler(const unsigned char* data, std::int32_t length) {
  if (data == nullptr || length < 1) return;
  MarkFraming(data, 1);
  if (data[0] == PackPath::kEndPack)
    TakeEndPack(data, length);
  else
    packs_->TakeDataOrHeaderPack(data, length, SeamPlatform().GetTickCount());
}

// The pauses are the reader's: it may still send promised packs, and the watcher is given its
// moment to stand down. A destruction that begins meanwhile ends the handling at once.
void TorvexCWriteBack::TakeEndPack(const unsigned char* data, std::int32_t length) {
  const std::uint32_t pause = packs_->PauseBeforeCheck(data, length);
  if (pause > 0 && !PauseUnlessClosing(pause)) return;
  if (packs_->CheckAndStopTiming() && !PauseUnlessClosing(PackPath::kWatcherStopWaitMs)) return;
  HostNotices notices;
  packs_->Finish(notices);
  Tell(notices);
}

// On the watcher's thread. The report comes last and nothing is touched after it: the host may
// destroy the connection from inside it.
std::uint32_t TorvexCWriteBack::LookForSwipeEnd() {
  if (Closing()) return kInfinite;
  const PackPath::SwipeEndLook look = packs_->LookForSwipeEnd(SeamPlatform().GetTickCount());
  if (look.timedOut) Report(kMessageFailed, "time out for swipe end");
  return look.waitMs;
}

}  // namespace cardble
