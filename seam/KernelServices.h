// The operating-system half of the platform seam: threads, events, waits, sleeps, the tick count
// and environment variables. Windows (platform/win32), POSIX (platform/posix) and the simulated
// clock (platform/sim) each implement it once, and any device half (DeviceApi.h) can be paired
// with any of them (Platform.h).
//
// The operations keep the shapes and answers of the Windows functions they stand for (named in
// each comment).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "seam/BluetoothLeTypes.h"

namespace cardble {

class KernelServices {
 public:
  virtual ~KernelServices() = default;

  // Starts body on a new thread; kInvalidHandle when no thread could be started.
  virtual Handle StartThread(std::function<void()> body) = 0;
  // Waits until the thread has ended and releases its handle. Never called on the thread itself.
  virtual void JoinThread(Handle thread) = 0;
  // Releases the handle of a thread that ends by itself.
  virtual void DetachThread(Handle thread) = 0;
  // Whether the calling thread is the one behind the handle.
  virtual bool IsCurrentThread(Handle thread) = 0;
  // CreateEventA (unnamed); kInvalidHandle on failure. Closed with CloseHandle (Platform.h).
  virtual Handle CreateEvent(bool manualReset, bool initialState) = 0;
  // SetEvent
  virtual bool SetEvent(Handle event) = 0;
  // CloseHandle on an event; false for a handle that is not an open event of this half.
  virtual bool CloseEvent(Handle event) = 0;
  // WaitForSingleObjectEx on an event: kWaitObject0, kWaitTimeout, kWaitIoCompletion or
  // kWaitFailed. milliseconds is on the platform's clock; kInfinite waits for ever.
  virtual std::uint32_t WaitForSingleObjectEx(Handle event, std::uint32_t milliseconds,
                                              bool alertable) = 0;
  // Sleep, on the platform's clock.
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  // GetTickCount: milliseconds on the platform's clock, wrapping at 2^32.
  virtual std::uint32_t GetTickCount() = 0;
  // Appends count bytes to the file at path (relative: the process's current directory),
  // creating it when absent, and closes it again (CreateFileA with FILE_APPEND_DATA and
  // OPEN_ALWAYS, WriteFile, CloseHandle). False when the file cannot be opened or not every byte
  // was written. A kernel service like the clock: the simulated platform may keep the file in
  // memory instead, so that tests see what was written without touching a folder.
  virtual bool AppendToFile(const char* path, const void* bytes, std::size_t count) = 0;
  // GetEnvironmentVariableA: the length copied (without terminator); 0 when absent; the size
  // needed (with terminator) when the buffer is too small.
  virtual std::uint32_t GetEnvironmentVariable(const char* name, char* buffer,
                                               std::uint32_t size) = 0;
};

}  // namespace cardble
