// A value change of one characteristic as the platform hands it to the library's callback, built
// once so that a benchmark can hand it over again and again on its own thread, in place of the
// platform's notification thread, with nothing but the library's dispatch and handler in between.
#pragma once

#include <cstdint>
#include <vector>

#include "gatt/GattDeviceContext.h"
#include "platform/sim/SimWorld.h"

namespace cardble::bench {

class ValueChange {
 public:
  // The change of the context's characteristic of that UUID to value.
  ValueChange(const GattDeviceContext& context, const Guid& characteristic,
              const sim::Bytes& value);
  ValueChange(const ValueChange&) = delete;
  ValueChange& operator=(const ValueChange&) = delete;
  ValueChange(ValueChange&&) = default;
  ValueChange& operator=(ValueChange&&) = default;

  // Calls the library's value-changed callback with the change, as the platform would.
  void HandTo(GattDeviceContext& context);

 private:
  std::vector<std::uint64_t> record_;  // the value record, 8-byte aligned
  BluetoothGattValueChangedEvent event_{};
};

}  // namespace cardble::bench
