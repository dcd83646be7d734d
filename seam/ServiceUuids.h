// The GATT services of the readers, for the platforms (BlueZ lists only these) as for the family
// table (boundary/FamilyTable.cpp), which checks at compile time that its rows name these
// services and no other.
#pragma once

#include "seam/BluetoothLeTypes.h"

namespace cardble {

// 0508e6f8-ad82-898f-f843-e3410cb60102
inline constexpr Guid TorvexServiceUuid{
    0x0508e6f8, 0xad82, 0x898f, {0xf8, 0x43, 0xe3, 0x41, 0x0c, 0xb6, 0x01, 0x02}};
// 00002220-0000-1000-8000-00805f9b34fb (16-bit 0x2220)
inline constexpr Guid RFDuinoServiceUuid{
    0x00002220, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5f, 0x9b, 0x34, 0xfb}};
// 0508e6f8-ad82-898f-f843-e3410cb60103
inline constexpr Guid OstrandServiceUuid{
    0x0508e6f8, 0xad82, 0x898f, {0xf8, 0x43, 0xe3, 0x41, 0x0c, 0xb6, 0x01, 0x03}};
// 0508e6f8-ad82-898f-f843-e3410cb60104
inline constexpr Guid BrevanServiceUuid{
    0x0508e6f8, 0xad82, 0x898f, {0xf8, 0x43, 0xe3, 0x41, 0x0c, 0xb6, 0x01, 0x04}};

// Every reader service, in the order a device's services are compared.
inline constexpr const Guid* kReaderServiceUuids[] = {&TorvexServiceUuid, &RFDuinoServiceUuid,
                                                      &OstrandServiceUuid, &BrevanServiceUuid};

}  // namespace cardble
