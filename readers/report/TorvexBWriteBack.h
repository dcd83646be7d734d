// TorvexBWriteBack: a TorvexB reader that wants every Receive acknowledged. Status notifications
// on Char0202Uuid work as for TorvexB, and each 4-byte one (also one outside the status table)
// leaves its bytes 0 and 1 in the write-back record; every Receive, whatever its read gave, is
// followed by the record {byte 0, byte 1, 0x00} written to Char0203Uuid. A fresh connection echoes
// 0x00 0x00 0x00.
//
// Threads: Subscribe runs on the connection's worker thread while Open waits for it; the
// WriteBackStatusHandler runs on the platform's notification thread and Receive on the host's.
#pragma once

#include <cstdint>

#include "gatt/TorvexOverGatt.h"
#include "readers/report/StatusHandler.h"
#include "readers/report/WriteBackStatusHandler.h"
#include "readers/status/WriteBackRecord.h"

namespace cardble {

class TorvexBWriteBack : public TorvexOverGatt {
 public:
  using TorvexOverGatt::TorvexOverGatt;
  // TorvexOverGatt's read of readCharacteristic, then the write-back. -1 (nothing read or
  // written) without a device record, buffer or length; 0 otherwise.
  std::int32_t CARDBLE_THISCALL Receive(unsigned char* buffer, std::int32_t* length) override;
  // Registers the WriteBackStatusHandler on Char0202Uuid, retrying up to
  // kSubscribeAttempts times, kSubscribePauseMs apart.
  bool CARDBLE_THISCALL Subscribe(GattDeviceContext* context) override;

 private:
  friend class StatusHandler<TorvexBWriteBack>;
  friend class WriteBackStatusHandler;

  WriteBackRecord writeBack_;
};

}  // namespace cardble
