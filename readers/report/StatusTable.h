// The status table of the report readers. Such a reader announces every response and every data
// block with a 4-byte notification on Char0202Uuid: byte 0 names the characteristic that holds
// the data (0x00 Char0200Uuid, 0x01 Char0201Uuid), byte 1 a detail, bytes 2 and 3 are not read.
// An accepted status becomes a 2-byte event for the host, always beginning with 0x01, and selects
// the characteristic that the host's next Receive reads.
//
// Threads: pure functions, called by the status handlers on the platform's notification thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "readers/status/StatusNotification.h"
#include "seam/BluetoothLeTypes.h"

namespace cardble {

// The 2-byte event that tells the host what a status announced.
using StatusEvent = std::array<unsigned char, 2>;

struct StatusSelection {
  StatusEvent event;
  const Guid* readCharacteristic;
};

// The event and characteristic for a status; nullopt for one whose first two bytes are not in the
// table (such a status is ignored).
std::optional<StatusSelection> SelectByStatus(const StatusNotification& status);

}  // namespace cardble
