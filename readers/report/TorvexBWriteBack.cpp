#include "readers/report/TorvexBWriteBack.h"

#include "gatt/CharacteristicUuids.h"

namespace cardble {

std::int32_t TorvexBWriteBack::Receive(unsigned char* buffer, std::int32_t* length) {
  const std::int32_t result = TorvexOverGatt::Receive(buffer, length);
  if (result != 0) return result;
  // The reader expects the acknowledgement after every read, also a failed one.
  writeBack_.Acknowledge(*deviceContext, serviceHandle);
  return 0;
}

bool TorvexBWriteBack::Subscribe(GattDeviceContext* /*context*/) {
  return SubscribeWithRetries(
      [this] { return RegisterHandler(Char0202Uuid, WriteBackStatusHandler(this)); });
}

}  // namespace cardble
