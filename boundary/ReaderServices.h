// The reader service table: the GATT services that make a Bluetooth LE device a card reader, in
// the order they are compared, and the connection-name prefix each is reported under.
#pragma once

#include <array>

#include "gatt/BluetoothLeTypes.h"
#include "gatt/ServiceUuids.h"

namespace cardble {

inline constexpr const char* kPlainPrefix = "BLE://";
inline constexpr const char* kOstrandPrefix = "BLEEMV://";
inline constexpr const char* kBrevanPrefix = "BLEEMVT://";

inline constexpr std::array<const Guid*, 4> kReaderServices = {
    &TorvexServiceUuid, &RFDuinoServiceUuid, &OstrandServiceUuid, &BrevanServiceUuid};

// The first entry of the table the service's UUID matches; null for none.
const Guid* MatchReaderService(const BthLeUuid& service);

// The prefix of a reported reader service.
const char* ConnectionPrefix(const Guid& service);

}  // namespace cardble
