// TorvexC: a Torvex reader that pushes its card data. Status notifications on Char0202Uuid work as
// for TorvexB (a 2-byte event for the host, the characteristic for Receive selected); reports come
// as numbered fragments on Char0201Uuid, which the FragmentHandler gathers in this connection's own
// FragmentAssembly and hands to the host whole when the end marker arrives. Everything but
// Subscribe is TorvexOverGatt's.
//
// Threads: Subscribe runs on the connection's worker thread while Open waits for it; both handlers
// run on the platform's notification thread, one notification at a time, so the assembly needs no
// lock; Send and Receive run on the host's thread.
#pragma once

#include "gatt/TorvexOverGatt.h"
#include "readers/report/FragmentAssembly.h"
#include "readers/report/FragmentHandler.h"
#include "readers/report/StatusHandler.h"

namespace cardble {

class TorvexC : public TorvexOverGatt {
 public:
  using TorvexOverGatt::TorvexOverGatt;
  // Registers the FragmentHandler on Char0201Uuid and the StatusHandler on Char0202Uuid, retrying
  // up to kSubscribeAttempts times, kSubscribePauseMs apart; only the status registration
  // decides. Without fragments the connection still opens, with status events only.
  bool CARDBLE_THISCALL Subscribe(GattDeviceContext* context) override;

 private:
  friend class StatusHandler<TorvexC>;
  friend class FragmentHandler;

  // Per connection: two readers open at once cannot mix their reports, and a report cut short by
  // a close is not continued by the next connection.
  FragmentAssembly assembly_;
};

}  // namespace cardble
