/*
 * Packs two status bytes into one word and unpacks them for the acknowledgement.
 */
#include "readers/status/WriteBackRecord.h"

#include "gatt/CharacteristicUuids.h"

namespace cardble {

void WriteBackRecord::Remember(const StatusNotification& status) {
  // Kind 0x01 with detail 0x02 is stored as 0x0201 and echoed as {0x01, 0x02, 0x00}.
  bytes_ = static_cast<std::uint16_t>(status.kind | (status.detail << 8));
}

WriteBackRecord::Value WriteBackRecord::Current() const {
  // A single load, so both halves belong to the same status.
  const std::uint16_t bytes = bytes_;
  return {static_cast<unsigned char>(bytes & 0xFF), static_cast<unsigned char>(bytes >> 8), 0x00};
}

void WriteBackRecord::Acknowledge(GattDeviceContext& context, Handle service) const {
  const Value record = Current();
  context.WriteCharacteristic(service, &Char0203Uuid, record.data(),
                              static_cast<std::uint32_t>(record.size()));
}

}  // namespace cardble
