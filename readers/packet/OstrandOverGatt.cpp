#include "readers/packet/OstrandOverGatt.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "gatt/CharacteristicUuids.h"
#include "gatt/ServiceUuids.h"

namespace cardble {
namespace {

constexpr std::int32_t kBlockLimit = 512;

}  // namespace

std::int32_t OstrandOverGatt::Send(const unsigned char* data, std::int32_t length,
                                   std::int32_t unused) {
  if (!responseStore.Empty()) responseStore.Clear();
  return TorvexCWriteBack::Send(data, length, unused);
}

std::int32_t OstrandOverGatt::Receive(unsigned char* buffer, std::int32_t* length) {
  if (buffer == nullptr || length == nullptr) return -1;
  if (responseStore.Empty()) return TorvexCWriteBack::Receive(buffer, length);
  const std::int32_t capacity = *length > 0 ? *length : kResponseAreaSize;
  const std::int32_t taken = responseStore.TakeOldest(buffer, capacity);
  *length = std::max(taken, 0);
  return taken > 0 ? 0 : -1;
}

bool OstrandOverGatt::Open() { return OpenWithService(OstrandServiceUuid); }

bool OstrandOverGatt::Subscribe(GattDeviceContext* /*context*/) {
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
  std::lock_guard hold(packLock);
  const std::optional<StatusNotification> status = StatusNotification::Parse(data, length);
  if (!status) return;
  RememberStatus(*status);
  if (status->IsResponse())
    StoreResponse(*status);
  else if (status->IsBlock())
    TakeTypedBlock(*status);
}

// The response is read and acknowledged before the host hears of it. A status may announce more
// than a characteristic can hold: the read never asks for more than the response area.
void OstrandOverGatt::StoreResponse(const StatusNotification& status) {
  readCharacteristic = &Char0200Uuid;
  if (deviceContext == nullptr) return;
  std::array<unsigned char, kResponseAreaSize> response;
  const std::int32_t count = deviceContext->ReadCharacteristic(
      serviceHandle, &Char0200Uuid, response.data(),
      static_cast<std::uint32_t>(std::clamp(status.length, 0, kResponseAreaSize)));
  WriteBack();
  if (count <= 0) return;
  responseStore.Append(response.data(), static_cast<std::uint32_t>(count));
  Deliver(kStatusEvent, sizeof kStatusEvent);
}

void OstrandOverGatt::TakeTypedBlock(const StatusNotification& status) {
  readCharacteristic = &Char0201Uuid;
  if (status.length > kBlockLimit) {
    // Neither read nor acknowledged: the message it belongs to stays incomplete.
    Report(kBlockFailed, "BLOCK DATA Cannot be exceed 512 bytes");
    Report(kBlockFailed, "receive data failed");
    return;
  }
  TakeBlock(
      status,
      [this](unsigned char* place, std::int32_t requested) { return ReadBlock(place, requested); },
      [this](const MessageHeader& header, std::int32_t total) {
        DeliverTypedMessage(header, total);
      });
}

TorvexCWriteBack::BlockRead OstrandOverGatt::ReadBlock(unsigned char* place, std::int32_t length) {
  if (deviceContext == nullptr) return BlockRead{true, length};
  const std::int32_t count = deviceContext->ReadCharacteristic(serviceHandle, &Char0201Uuid, place,
                                                               static_cast<std::uint32_t>(length));
  WriteBack();
  return BlockRead{true, count};
}

void OstrandOverGatt::DeliverTypedMessage(const MessageHeader& header, std::int32_t total) {
  compressed = header.type == 0x01 || header.type == 0x03;
  expectedLength = header.decodedLength;
  const std::int32_t payload = total - MessageHeader::kSize;
  unsigned char* message = assembly.Data();
  if (compressed) {
    DecodeAndCheck(message + MessageHeader::kSize, payload, expectedLength, header.type);
  } else if (header.type == 0x02) {
    // Never more than arrived. The header's last byte has been read: the type takes its place,
    // so that type and payload go out together straight from assembly.
    const std::int32_t count = std::clamp(expectedLength, 0, std::max(payload, 0));
    message[MessageHeader::kSize - 1] = header.type;
    Deliver(message + MessageHeader::kSize - 1, count + 1);
  } else if (header.type == 0x00) {
    DeliverWhole(total);
  }
}

}  // namespace cardble
