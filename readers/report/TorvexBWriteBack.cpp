#include "readers/report/TorvexBWriteBack.h"

#include "gatt/CharacteristicUuids.h"

namespace cardble {

std::int32_t TorvexBWriteBack::Receive(unsigned char* buffer, std::int32_t* length) {
  const std::int32_t result = TorvexOverGatt::Receive(buffer, length);
  if (result != 0) return result;
  // The reader expects the acknowledgement after every read, also a failed one; a failed
  // acknowledgement is not the host's concern.
  const WriteBackRecord record = CurrentWriteBack();
  deviceContext->WriteCharacteristic(serviceHandle, &Char0203Uuid, record.data(),
                                     static_cast<std::uint32_t>(record.size()));
  return 0;
}

bool TorvexBWriteBack::Subscribe(GattDeviceContext* /*context*/) {
  return SubscribeWithRetries(
      [this] { return RegisterHandler(Char0202Uuid, WriteBackStatusHandler(this)); });
}

void TorvexBWriteBack::RememberStatus(unsigned char source, unsigned char detail) {
  writeBack = static_cast<std::uint16_t>(source | (detail << 8));
}

TorvexBWriteBack::WriteBackRecord TorvexBWriteBack::CurrentWriteBack() const {
  const std::uint16_t bytes = writeBack;
  return {static_cast<unsigned char>(bytes & 0xFF), static_cast<unsigned char>(bytes >> 8), 0x00};
}

}  // namespace cardble
