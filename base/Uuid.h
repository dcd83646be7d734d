// UUIDs as the library compares them: a platform record in 16- or 128-bit form against a 128-bit
// constant, 16-bit forms widened over the Bluetooth base UUID.
#pragma once

#include "seam/BluetoothLeTypes.h"

namespace cardble {

// 00000000-0000-1000-8000-00805f9b34fb
inline constexpr Guid kBluetoothBaseUuid{
    0x00000000, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5f, 0x9b, 0x34, 0xfb}};

// The 128-bit form of a platform UUID record.
Guid WidenUuid(const BthLeUuid& uuid);

// True when the record, widened if it is a 16-bit one, equals the constant in all 16 bytes.
bool UuidMatches(const BthLeUuid& uuid, const Guid& constant);

}  // namespace cardble
