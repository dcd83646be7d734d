// A value change of one characteristic as the platform hands it to the callback registered for it,
// built once so that a benchmark can hand it over again and again on its own thread, in place of
// the platform's notification thread, with nothing but what the registration calls in between: the
// library's dispatch and handler, and the session recorder's own callback before them when
// recording is switched on (CARDBLE_RECORD).
#pragma once

#include <cstdint>
#include <vector>

#include "gatt/GattDeviceContext.h"
#include "platform/sim/SimWorld.h"

namespace cardble::bench {

class ValueChange {
 public:
  // The change of the context's characteristic of that UUID to value, for the registration the
  // simulated world holds for it on the device; aborts the run when there is none.
  ValueChange(const GattDeviceContext& context, int device, const Guid& characteristic,
              const sim::Bytes& value);
  ValueChange(const ValueChange&) = delete;
  ValueChange& operator=(const ValueChange&) = delete;
  ValueChange(ValueChange&&) = default;
  ValueChange& operator=(ValueChange&&) = default;

  // Calls the registration's callback with the change, as the platform would.
  void Hand();

 private:
  std::vector<std::uint64_t> record_;  // the value record, 8-byte aligned
  BluetoothGattValueChangedEvent event_{};
  sim::SimWorld::Listener listener_;
};

}  // namespace cardble::bench
