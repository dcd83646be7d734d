// The visitor of EnumDevices: turns each reader service the walk finds into a registry entry and
// a call of the host's callback.
#pragma once

#include <cardble/cardble.h>

#include <cstdint>

#include "seam/BluetoothLeTypes.h"

namespace cardble {

// Always false: the walk goes on whatever the host does.
bool ReportFoundDevice(DeviceFoundCallback callback, char* path, char* friendlyName, void* context,
                       const Guid* serviceUuid, std::int32_t reserved1, std::int32_t reserved2);

}  // namespace cardble
