// The kernel32 functions of the Windows platform, declared from their documented signatures (see
// WindowsApi.h for why they are declared here). Also included by the stand-ins for the Windows
// Bluetooth stack that run the platform under Wine (tests/win32/fakestack).
#pragma once

#include <cstddef>
#include <cstdint>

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
