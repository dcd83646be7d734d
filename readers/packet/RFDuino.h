// RFDuino: a reader behind an RFduino serial bridge. It streams frames as notifications on
// RFDuinoChar2221Uuid, which go to the library's FrameLog and so to "RFDUINO.log"; the host is
// handed nothing, and Send and Receive do nothing (iConnection's forms).
//
// Threads: Subscribe runs on the connection's worker thread while Open waits; the FrameLogHandler
// on the platform's notification thread.
#pragma once

#include <cstdint>

#include "gatt/TorvexOverGatt.h"

namespace cardble {

class RFDuino : public TorvexOverGatt {
 public:
  using TorvexOverGatt::TorvexOverGatt;
  std::int32_t CARDBLE_THISCALL Send(const unsigned char* data, std::int32_t length,
                                     std::int32_t unused) override;
  std::int32_t CARDBLE_THISCALL Receive(unsigned char* buffer, std::int32_t* length) override;
  // Opens the RFduino service in place of the one Open found and registers the FrameLogHandler;
  // true in every case, also when the service or its characteristic is missing (then nothing is
  // ever logged).
  bool CARDBLE_THISCALL Subscribe(GattDeviceContext* context) override;

  static void FrameLogHandler(const unsigned char* data, std::int32_t length, void* context);
};

}  // namespace cardble
