// The Windows functions this platform links against (kernel32, SetupAPI, the shell's string
// library), declared from their documented signatures. Only these few are needed, and declaring
// them here keeps <windows.h> and its macros (CreateFile, CreateEvent, ...) away from the platform
// seam, whose operations carry the same names.
//
// Every one of them uses the system's convention (stdcall on x86, the only convention on x64);
// the types are the fixed-size equivalents of the documented ones (DWORD, BOOL, UINT: 32 bits).
#pragma once

#include <cstddef>
#include <cstdint>

#include "gatt/BluetoothLeTypes.h"

#define CARDBLE_WINAPI __stdcall
#define CARDBLE_WINIMPORT extern "C" __declspec(dllimport)

namespace cardble::win32 {

using WinHandle = void*;  // HANDLE, HDEVINFO, HLOCAL, HMODULE
using WinBool = int;      // BOOL
using Dword = std::uint32_t;
// FARPROC: a function of unknown type; cast to the documented one before calling.
using FarProc = void(CARDBLE_WINAPI*)();

inline constexpr Dword kLoadLibrarySearchSystem32 = 0x00000800;
inline constexpr Dword kFileAppendData = 0x00000004;       // FILE_APPEND_DATA
inline constexpr Dword kOpenAlways = 4;                    // OPEN_ALWAYS
inline constexpr Dword kFileAttributeNormal = 0x00000080;  // FILE_ATTRIBUTE_NORMAL

}  // namespace cardble::win32

// --- kernel32 ---
CARDBLE_WINIMPORT cardble::win32::WinHandle CARDBLE_WINAPI CreateFileA(
    const char* fileName, cardble::win32::Dword desiredAccess, cardble::win32::Dword shareMode,
    void* securityAttributes, cardble::win32::Dword creationDisposition,
    cardble::win32::Dword flagsAndAttributes, cardble::win32::WinHandle templateFile);
CARDBLE_WINIMPORT cardble::win32::WinBool CARDBLE_WINAPI CloseHandle(cardble::win32::WinHandle);
CARDBLE_WINIMPORT cardble::win32::Dword CARDBLE_WINAPI GetLastError();
CARDBLE_WINIMPORT cardble::win32::WinHandle CARDBLE_WINAPI LocalAlloc(unsigned int flags,
                                                                      std::size_t bytes);
CARDBLE_WINIMPORT cardble::win32::WinHandle CARDBLE_WINAPI LocalFree(cardble::win32::WinHandle);
CARDBLE_WINIMPORT cardble::win32::WinHandle CARDBLE_WINAPI
CreateEventA(void* securityAttributes, cardble::win32::WinBool manualReset,
             cardble::win32::WinBool initialState, const char* name);
CARDBLE_WINIMPORT cardble::win32::WinBool CARDBLE_WINAPI SetEvent(cardble::win32::WinHandle);
CARDBLE_WINIMPORT cardble::win32::Dword CARDBLE_WINAPI
WaitForSingleObjectEx(cardble::win32::WinHandle handle, cardble::win32::Dword milliseconds,
                      cardble::win32::WinBool alertable);
CARDBLE_WINIMPORT void CARDBLE_WINAPI Sleep(cardble::win32::Dword milliseconds);
CARDBLE_WINIMPORT cardble::win32::Dword CARDBLE_WINAPI GetTickCount();
CARDBLE_WINIMPORT cardble::win32::WinBool CARDBLE_WINAPI
WriteFile(cardble::win32::WinHandle file, const void* buffer, cardble::win32::Dword bytesToWrite,
          cardble::win32::Dword* bytesWritten, void* overlapped);
CARDBLE_WINIMPORT cardble::win32::Dword CARDBLE_WINAPI
GetEnvironmentVariableA(const char* name, char* buffer, cardble::win32::Dword size);
CARDBLE_WINIMPORT cardble::win32::Dword CARDBLE_WINAPI GetCurrentThreadId();
CARDBLE_WINIMPORT cardble::win32::Dword CARDBLE_WINAPI GetThreadId(cardble::win32::WinHandle);
CARDBLE_WINIMPORT cardble::win32::WinHandle CARDBLE_WINAPI LoadLibraryExW(
    const wchar_t* fileName, cardble::win32::WinHandle reserved, cardble::win32::Dword flags);
CARDBLE_WINIMPORT cardble::win32::FarProc CARDBLE_WINAPI GetProcAddress(cardble::win32::WinHandle,
                                                                        const char* name);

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
