// The one way the boundary opens a device and reads its primary services, for the enumeration's
// walk and for OpenConnection alike: CreateFileA for reading and writing, shared both ways, then
// BluetoothGATTGetServices for at most GattDeviceContext::kMaxServices services.
#pragma once

#include <cstdint>

#include "seam/BluetoothLeTypes.h"

namespace cardble {

// *device: the open device, kInvalidHandle when it cannot be opened (then nothing is queried);
// the caller closes it. Whether the services were read; when not, *count is 0, and the
// diagnostics log says which step failed, behind what (the caller's words for the outcome).
bool OpenDeviceServices(const char* path, Handle* device, BthLeGattService* services,
                        std::uint16_t* count, const char* what);

}  // namespace cardble
