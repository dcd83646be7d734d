// UUID helpers the simulated platform uses internally: the 128-bit form of a platform UUID record
// (16-bit values widened over the Bluetooth base UUID) and comparison in that form.
#pragma once

#include "seam/BluetoothLeTypes.h"

namespace cardble::sim {

Guid WidenedGuid(const BthLeUuid& uuid);
bool SameUuid(const BthLeUuid& a, const BthLeUuid& b);
bool SameUuid(const BthLeUuid& a, const Guid& b);

}  // namespace cardble::sim
