// The Windows functions this platform links against (kernel32, SetupAPI, the shell's string
// library), declared from their documented signatures. Only these few are needed, and declaring
// them here keeps <windows.h> and its macros (CreateFile, CreateEvent, ...) away from the platform
// seam, whose operations carry the same names.
//
// Every one of them uses the system's convention (stdcall on x86, the only convention on x64);
// the types are the fixed-size equivalents of the documented ones (DWORD, BOOL, UINT: 32 bits).
#pragma once

#include <cstdint>

#include "platform/win32/Kernel32Api.h"
#include "seam/BluetoothLeTypes.h"

// --- SetupAPI ---
CARDBLE_WINIMPORT cardble::win32::WinHandle CARDBLE_WINAPI
SetupDiGetClassDevsW(const cardble::Guid* classGuid, const wchar_t* enumerator,
                     cardble::win32::WinHandle parentWindow, cardble::win32::Dword flags);
CARDBLE_WINIMPORT cardble::win32::WinBool CARDBLE_WINAPI SetupDiEnumDeviceInfo(
    cardble::win32::WinHandle set, cardble::win32::Dword index, cardble::DeviceInfoData* info);
CARDBLE_WINIMPORT cardble::win32::WinBool CARDBLE_WINAPI
SetupDiEnumDeviceInterfaces(cardble::win32::WinHandle set, const cardble::DeviceInfoData* device,
                            const cardble::Guid* classGuid, cardble::win32::Dword index,
                            cardble::DeviceInterfaceData* iface);
CARDBLE_WINIMPORT cardble::win32::WinBool CARDBLE_WINAPI SetupDiGetDeviceInterfaceDetailA(
    cardble::win32::WinHandle set, const cardble::DeviceInterfaceData* iface, void* detail,
    cardble::win32::Dword detailSize, cardble::win32::Dword* requiredSize,
    cardble::DeviceInfoData* info);
CARDBLE_WINIMPORT cardble::win32::WinBool CARDBLE_WINAPI SetupDiGetDevicePropertyW(
    cardble::win32::WinHandle set, const cardble::DeviceInfoData* info,
    const cardble::DevicePropertyKey* key, cardble::win32::Dword* propertyType, void* buffer,
    cardble::win32::Dword bufferSize, cardble::win32::Dword* requiredSize,
    cardble::win32::Dword flags);
CARDBLE_WINIMPORT cardble::win32::WinBool CARDBLE_WINAPI SetupDiGetDeviceRegistryPropertyA(
    cardble::win32::WinHandle set, const cardble::DeviceInfoData* info,
    cardble::win32::Dword property, cardble::win32::Dword* registryType, void* buffer,
    cardble::win32::Dword bufferSize, cardble::win32::Dword* requiredSize);
CARDBLE_WINIMPORT cardble::win32::WinBool CARDBLE_WINAPI
SetupDiDestroyDeviceInfoList(cardble::win32::WinHandle set);

// --- shlwapi ---
CARDBLE_WINIMPORT int CARDBLE_WINAPI StrCmpIW(const wchar_t* a, const wchar_t* b);
