#include "platform/sim/SystemThreadEnd.h"

#if defined(_WIN32)
// Declared from their documented signatures, as ExitOrder.cpp declares its own: the simulated
// platform includes no Windows header.
extern "C" __declspec(dllimport) void* __stdcall GetCurrentProcess();
extern "C" __declspec(dllimport) void* __stdcall GetCurrentThread();
extern "C" __declspec(dllimport) int __stdcall DuplicateHandle(void* sourceProcess, void* source,
                                                               void* targetProcess, void** target,
                                                               unsigned long access, int inherit,
                                                               unsigned long options);
extern "C" __declspec(dllimport) unsigned long __stdcall WaitForSingleObject(void* handle,
                                                                             unsigned long ms);
extern "C" __declspec(dllimport) int __stdcall CloseHandle(void* handle);
#endif

namespace cardble::sim {

#if defined(_WIN32)
namespace {
constexpr unsigned long kSynchronize = 0x00100000L;  // SYNCHRONIZE
constexpr unsigned long kWaitObject0 = 0;            // WAIT_OBJECT_0
}  // namespace

void SystemThreadEnd::WatchCurrentThread() {
  // GetCurrentThread() is a pseudo handle that means whichever thread uses it: a real one is made.
  void* handle = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &handle,
                      kSynchronize, 0, 0) != 0)
    handle_ = handle;
}

bool SystemThreadEnd::EndsWithin(std::uint32_t timeoutMs) {
  // Without a handle the end cannot be seen: the thread is taken as still ending.
  if (handle_ == nullptr) return false;
  const bool ended = WaitForSingleObject(handle_, timeoutMs) == kWaitObject0;
  CloseHandle(handle_);
  handle_ = nullptr;
  return ended;
}
#else
void SystemThreadEnd::WatchCurrentThread() {}

bool SystemThreadEnd::EndsWithin(std::uint32_t) { return true; }
#endif

}  // namespace cardble::sim
