#include "readers/packet/OstrandOverGatt.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/FramingObserver.h"
#include "gatt/CharacteristicUuids.h"
#include "readers/packet/DecodeAndCheck.h"
#include "seam/ServiceUuids.h"

namespace cardble {
namespace {

constexpr std::int32_t kBlockLimit = 512;

}  // namespace

std::int32_t OstrandOverGatt::Send(const unsigned char* data, std::int32_t length,
                                   std::int32_t unused) {
  // Cleared before the command goes out, so that the next Receive cannot take an answer to an
  // earlier command for the answer to this one.
  if (!responseStore_.Empty()) responseStore_.Clear();
  return TorvexCWriteBack::Send(data, length, unused);
}

std::int32_t OstrandOverGatt::Receive(unsigned char* buffer, std::int32_t* length) {
  if (buffer == nullptr || length == nullptr) return -1;
  if (responseStore_.Empty()) return TorvexCWriteBack::Receive(buffer, length);
  const std::int32_t capacity = *length > 0 ? *length : kResponseAreaSize;
  std::int32_t needed = 0;
  const std::int32_t taken = responseStore_.TakeOldest(buffer, capacity, &needed);
  *length = taken > 0 ? taken : needed;
  return taken > 0 ? 0 : -1;
}

bool OstrandOverGatt::Open() { return OpenWithService(OstrandServiceUuid); }

bool OstrandOverGatt::Subscribe(GattDeviceContext* /*context*/) {
  // Only the registration decides whether an attempt succeeded; the outcome of switching off the
  // data notifications is ignored.
  return SubscribeWithRetries([this] {
    // Card data is fetched by blocks; notified values of it are not wanted.
    if (deviceContext != nullptr)
      if (const BthLeGattCharacteristic* data = deviceContext->FindCharacteristic(&Char0201Uuid))
        SetClientConfiguration(serviceHandle, data, false);
    return RegisterHandler(Char0202Uuid, [this](const unsigned char* data, std::int32_t length,
                                                void*) { StoringStatusHandler(data, length); });
  });
}

void OstrandOverGatt::StoringStatusHandler(const unsigned char* data, std::int32_t length) {
  const std::optional<StatusNotification> status = StatusNotification::Parse(data, length);
  if (!status) return;
  // Acknowledge is not handed the status, so it has to be remembered before either branch reads
  // and acknowledges.
  writeBack.Remember(*status);
  HostNotices notices;
  if (status->IsResponse())
    StoreResponse(*status, notices);
  else if (status->IsBlock())
    TakeTypedBlock(*status, notices);
  // Comes after the response is stored, so a host that calls Receive from inside its callback
  // finds it.
  Tell(notices);
}

// The response is read and acknowledged before the host hears of it. A status may announce more
// than a characteristic can hold: the read never asks for more than the response area.
void OstrandOverGatt::StoreResponse(const StatusNotification& status, HostNotices& notices) {
  readCharacteristic = &Char0200Uuid;
  if (deviceContext == nullptr) return;
  std::array<unsigned char, kResponseAreaSize> response;
  const std::int32_t count = deviceContext->ReadCharacteristic(
      serviceHandle, &Char0200Uuid, response.data(),
      static_cast<std::uint32_t>(std::clamp(status.length, 0, kResponseAreaSize)));
  writeBack.Acknowledge(*deviceContext, serviceHandle);
  MarkForgotten(response.data(), response.size());
  if (count <= 0) return;
  responseStore_.Append(response.data(), static_cast<std::uint32_t>(count));
  notices.DeliverStatusEvent(StatusNotification::kResponseEvent.data(),
                             static_cast<std::int32_t>(StatusNotification::kResponseEvent.size()));
}

void OstrandOverGatt::TakeTypedBlock(const StatusNotification& status, HostNotices& notices) {
  readCharacteristic = &Char0201Uuid;
  // Length bytes 00 02 give 512 and pass; 01 02 give 513 and are refused before any read.
  if (status.length > kBlockLimit) {
    blocks.Abandon();
    notices.Report(BlockPath::kBlockFailed, "BLOCK DATA Cannot be exceed 512 bytes");
    notices.Report(BlockPath::kBlockFailed, "receive data failed");
    return;
  }
  blocks.Take(
      status,
      [this](unsigned char* place, std::int32_t requested) { return ReadBlock(place, requested); },
      &DeliverTypedMessage, notices);
}

// Without a device record there is nothing to read: the slot keeps what it holds.
BlockPath::BlockRead OstrandOverGatt::ReadBlock(unsigned char* place, std::int32_t length) {
  if (deviceContext == nullptr) return BlockPath::BlockRead{true, length};
  const std::int32_t count = deviceContext->ReadCharacteristic(serviceHandle, &Char0201Uuid, place,
                                                               static_cast<std::uint32_t>(length));
  // Done whatever the read returned; the count goes back to blocks unchanged, a failure included.
  writeBack.Acknowledge(*deviceContext, serviceHandle);
  return BlockPath::BlockRead{true, count};
}

// A message of type 0x00 comes whole, header included, as on TorvexCWriteBack.
void OstrandOverGatt::DeliverTypedMessage(const BlockPath::Message& message, HostNotices& notices) {
  const unsigned char type = message.header.type;
  const std::int32_t payload = message.total - MessageHeader::kSize;
  // The types with a length read it; the others are told by their type alone.
  MarkFraming(message.bytes, type >= 0x01 && type <= 0x03 ? MessageHeader::kSize : 1);
  if (type == 0x01 || type == 0x03) {
    DecodeAndCheck(message.bytes + MessageHeader::kSize, payload, message.header.decodedLength,
                   type, notices);
  } else if (type == 0x02) {
    // Never more than arrived.
    const std::int32_t count = std::clamp(message.header.decodedLength, 0, std::max(payload, 0));
    unsigned char* area = notices.MessageArea(count + 1);
    area[0] = type;
    std::memcpy(area + 1, message.bytes + MessageHeader::kSize, static_cast<std::size_t>(count));
    notices.Deliver(count + 1);
  } else if (type == 0x00) {
    notices.Deliver(message.bytes, message.total);
  }
}

}  // namespace cardble
