// The kernel32 functions the stand-ins for the Windows Bluetooth stack need beyond those of the
// platform itself, declared from their documented signatures.
#pragma once

#include "platform/win32/Kernel32Api.h"

namespace cardble::fakestack {

using cardble::win32::Dword;
using cardble::win32::WinBool;
using cardble::win32::WinHandle;

inline constexpr Dword kStdErrorHandle = static_cast<Dword>(-12);  // STD_ERROR_HANDLE
// Empties a file that already exists, so DeviceFile can be called repeatedly for one path.
inline constexpr Dword kCreateAlways = 2;
inline constexpr Dword kErrorInvalidFlags = 1004;
// Not constexpr, because a reinterpret_cast is no constant expression. CreateFileA reports failure
// with this value, not with null.
inline const WinHandle kInvalidHandleValue = reinterpret_cast<WinHandle>(-1);

}  // namespace cardble::fakestack

CARDBLE_WINIMPORT void CARDBLE_WINAPI SetLastError(cardble::win32::Dword error);
CARDBLE_WINIMPORT cardble::win32::Dword CARDBLE_WINAPI
GetFinalPathNameByHandleA(cardble::win32::WinHandle file, char* path, cardble::win32::Dword size,
                          cardble::win32::Dword flags);
CARDBLE_WINIMPORT cardble::win32::Dword CARDBLE_WINAPI GetTempPathA(cardble::win32::Dword size,
                                                                    char* buffer);
CARDBLE_WINIMPORT cardble::win32::WinBool CARDBLE_WINAPI CreateDirectoryA(const char* path,
                                                                          void* security);
CARDBLE_WINIMPORT cardble::win32::WinBool CARDBLE_WINAPI DeleteFileA(const char* path);
CARDBLE_WINIMPORT cardble::win32::WinBool CARDBLE_WINAPI RemoveDirectoryA(const char* path);
CARDBLE_WINIMPORT cardble::win32::Dword CARDBLE_WINAPI GetCurrentProcessId();
CARDBLE_WINIMPORT cardble::win32::WinHandle CARDBLE_WINAPI GetModuleHandleW(const wchar_t* name);
CARDBLE_WINIMPORT cardble::win32::WinHandle CARDBLE_WINAPI LoadLibraryW(const wchar_t* name);
CARDBLE_WINIMPORT cardble::win32::WinHandle CARDBLE_WINAPI
GetStdHandle(cardble::win32::Dword which);
CARDBLE_WINIMPORT cardble::win32::WinBool CARDBLE_WINAPI WriteFile(cardble::win32::WinHandle file,
                                                                   const void* data,
                                                                   cardble::win32::Dword size,
                                                                   cardble::win32::Dword* written,
                                                                   void* overlapped);
CARDBLE_WINIMPORT cardble::win32::WinHandle CARDBLE_WINAPI
CreateThread(void* security, std::size_t stackSize,
             cardble::win32::Dword(CARDBLE_WINAPI* start)(void* argument), void* argument,
             cardble::win32::Dword flags, cardble::win32::Dword* threadId);
