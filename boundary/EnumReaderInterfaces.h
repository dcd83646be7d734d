// The walk behind EnumDevices: every present Bluetooth LE device interface, its friendly name,
// instance identifier and primary services; one visitor call per reader service found.
#pragma once

#include <cstdint>
#include <functional>

#include "seam/BluetoothLeTypes.h"

namespace cardble {

// (path, friendlyName, context, serviceUuid, reserved1, reserved2) -> true ends the walk. Both
// texts are valid only during the call; serviceUuid points at the reader service table's entry.
using EnumVisitor =
    std::function<bool(char* path, char* friendlyName, void* context, const Guid* serviceUuid,
                       std::int32_t reserved1, std::int32_t reserved2)>;

// How often one interface's detail record is allocated before the interface is counted and left.
inline constexpr int kDetailAllocationTries = 3;

// Rebuilds DeviceInstanceMap; returns the number of interfaces examined, readers or not (0 when
// the device list cannot be had).
std::int32_t EnumReaderInterfaces(void* context, const EnumVisitor& visitor);

}  // namespace cardble
