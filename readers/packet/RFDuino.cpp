#include "readers/packet/RFDuino.h"

#include "gatt/CharacteristicUuids.h"
#include "gatt/DeviceServices.h"
#include "readers/packet/FrameLog.h"
#include "seam/ServiceUuids.h"

namespace cardble {

std::int32_t RFDuino::Send(const unsigned char* data, std::int32_t length, std::int32_t unused) {
  return iConnection::Send(data, length, unused);
}

std::int32_t RFDuino::Receive(unsigned char* buffer, std::int32_t* length) {
  return iConnection::Receive(buffer, length);
}

bool RFDuino::Subscribe(GattDeviceContext* /*context*/) {
  serviceHandle = OpenService(deviceContext, RFDuinoServiceUuid);
  subscribed = 0;
  // There is no retry: a bridge without its characteristic still opens, and logs nothing.
  RegisterHandler(RFDuinoChar2221Uuid, &RFDuino::FrameLogHandler);
  subscribed = 1;
  return true;
}

void RFDuino::FrameLogHandler(const unsigned char* data, std::int32_t length, void* /*context*/) {
  TheFrameLog().Take(data, length);
}

}  // namespace cardble
