// The Windows Bluetooth LE GATT functions (BluetoothApis.dll, Windows 8 and later), resolved at
// run time rather than linked: the library then loads on systems without them, and each GATT
// operation answers kProcedureNotFound there instead.
#pragma once

#include <cstdint>

#include "platform/win32/WindowsApi.h"
#include "seam/BluetoothLeTypes.h"

namespace cardble::win32 {

// HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND): what a GATT operation answers when Windows lacks it.
inline constexpr HResult kProcedureNotFound = static_cast<HResult>(0x8007007Fu);

// PFNBLUETOOTH_GATT_EVENT_CALLBACK
using WinGattEventCallback = void(CARDBLE_WINAPI*)(std::int32_t eventType, void* eventOut,
                                                   void* context);

// A table with one pointer per Windows function, each starting as null. Get fills it once, in a
// function-local static, so concurrent first callers wait for one load, and a function absent at
// that moment stays null until the process ends. Test a member for null before calling it. The
// signatures must match those of Windows exactly: with stdcall on x86 the called function pops its
// own arguments, so a parameter of the wrong width would leave the stack pointer off.
struct BluetoothGattApi {
  HResult(CARDBLE_WINAPI* getServices)(WinHandle device, std::uint16_t capacity,
                                       BthLeGattService* services, std::uint16_t* count,
                                       Dword flags) = nullptr;
  // Takes the device handle, like getServices; the functions below take a service handle instead,
  // apart from unregisterEvent. The capacity counts records, not bytes.
  HResult(CARDBLE_WINAPI* getCharacteristics)(WinHandle device, const BthLeGattService* service,
                                              std::uint16_t capacity,
                                              BthLeGattCharacteristic* characteristics,
                                              std::uint16_t* count, Dword flags) = nullptr;
  HResult(CARDBLE_WINAPI* getDescriptors)(WinHandle service,
                                          const BthLeGattCharacteristic* characteristic,
                                          std::uint16_t capacity, BthLeGattDescriptor* descriptors,
                                          std::uint16_t* count, Dword flags) = nullptr;
  // Here size is the room at value in bytes, not in records, since a value has variable length. It
  // is 32 bits wide while sizeRequired points to 16 bits, so the two can't share a variable.
  HResult(CARDBLE_WINAPI* getDescriptorValue)(WinHandle service,
                                              const BthLeGattDescriptor* descriptor, Dword size,
                                              BthLeGattDescriptorValue* value,
                                              std::uint16_t* sizeRequired, Dword flags) = nullptr;
  HResult(CARDBLE_WINAPI* setDescriptorValue)(WinHandle service,
                                              const BthLeGattDescriptor* descriptor,
                                              const BthLeGattDescriptorValue* value,
                                              Dword flags) = nullptr;
  HResult(CARDBLE_WINAPI* getCharacteristicValue)(WinHandle service,
                                                  const BthLeGattCharacteristic* characteristic,
                                                  Dword size, BthLeGattCharacteristicValue* value,
                                                  std::uint16_t* sizeRequired,
                                                  Dword flags) = nullptr;
  // The write context is 64 bits wide on x86 too, so it takes two stack slots there.
  HResult(CARDBLE_WINAPI* setCharacteristicValue)(WinHandle service,
                                                  const BthLeGattCharacteristic* characteristic,
                                                  const BthLeGattCharacteristicValue* value,
                                                  std::uint64_t reliableWriteContext,
                                                  Dword flags) = nullptr;
  // Windows hands context back as the third argument of the callback, and writes the handle that
  // unregisterEvent needs through eventHandle.
  HResult(CARDBLE_WINAPI* registerEvent)(WinHandle service, std::int32_t eventType,
                                         const void* registration, WinGattEventCallback callback,
                                         void* context, WinHandle* eventHandle,
                                         Dword flags) = nullptr;
  HResult(CARDBLE_WINAPI* unregisterEvent)(WinHandle eventHandle, Dword flags) = nullptr;

  // The functions of this system, resolved on first use; members stay null where absent.
  static const BluetoothGattApi& Get();
};

}  // namespace cardble::win32
