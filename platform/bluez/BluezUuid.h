// BlueZ writes UUIDs as 128-bit text; the seam's records carry GUIDs, the Bluetooth SIG's own
// UUIDs in their 16-bit form as Windows reports them.
#pragma once

#include <optional>
#include <string>

#include "seam/BluetoothLeTypes.h"

namespace cardble::bluez {

std::optional<Guid> ParseUuid(const std::string& text);
BthLeUuid RecordUuid(const Guid& uuid);
// The full GUID of a record's UUID, a 16-bit one widened over the Bluetooth base UUID.
Guid FullUuid(const BthLeUuid& uuid);

}  // namespace cardble::bluez
