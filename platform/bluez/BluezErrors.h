// The answers the seam gives for BlueZ's D-Bus errors. The core repeats a GATT call with a
// security flag when Windows asks for a secured link; BlueZ raises link security itself and says
// so with NotAuthorized, NotPermitted or AuthenticationFailed, which therefore become those
// Windows answers. bluetoothd says an operation met no link with Failed "Not connected", which is
// Windows' answer for a device that is not connected. Every other error has one stable
// HRESULT-shaped answer.
#pragma once

#include <string_view>

#include "seam/BluetoothLeTypes.h"

namespace cardble::bluez {

inline constexpr HResult kInvalidHandleAnswer = static_cast<HResult>(0x80070006u);
inline constexpr HResult kDeviceNotConnected = static_cast<HResult>(0x8007048Fu);
inline constexpr HResult kBusy = static_cast<HResult>(0x800700AAu);          // ERROR_BUSY
inline constexpr HResult kNotSupported = static_cast<HResult>(0x80070032u);  // ERROR_NOT_SUPPORTED
inline constexpr HResult kTimedOut = static_cast<HResult>(0x800705B4u);      // ERROR_TIMEOUT
inline constexpr HResult kGenericFailure = static_cast<HResult>(0x80004005u);  // E_FAIL

HResult AnswerForError(std::string_view dbusErrorName, std::string_view message = {});

}  // namespace cardble::bluez
