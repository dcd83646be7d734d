// TorvexB: a Torvex reader whose card data are read, not notified. The reader announces each
// response or data block with a 4-byte status on Char0202Uuid; the StatusHandler turns it into a
// 2-byte event for the host and selects the characteristic that the host's Receive then reads.
// Commands go out through Send to Char0200Uuid. Everything but Subscribe is TorvexOverGatt's.
//
// Threads: Subscribe runs on the connection's worker thread while Open waits for it; the
// StatusHandler runs on the platform's notification thread; Send and Receive on the host's.
#pragma once

#include "gatt/TorvexOverGatt.h"
#include "readers/report/StatusHandler.h"

namespace cardble {

class TorvexB : public TorvexOverGatt {
 public:
  using TorvexOverGatt::TorvexOverGatt;
  // Registers the StatusHandler on Char0202Uuid, retrying up to
  // kSubscribeAttempts times, kSubscribePauseMs apart.
  bool CARDBLE_THISCALL Subscribe(GattDeviceContext* context) override;

 private:
  friend class StatusHandler<TorvexB>;
};

}  // namespace cardble
