#include "platform/sim/ExitOrder.h"

#if defined(_WIN32)
// Declared from their documented signatures, as the Windows platform declares its own: the
// simulated platform includes no Windows header.
extern "C" __declspec(dllimport) int __stdcall GetModuleHandleExW(unsigned long flags,
                                                                  const wchar_t* name,
                                                                  void** module);
extern "C" __declspec(dllimport) void* __stdcall GetModuleHandleW(const wchar_t* name);
#endif

namespace cardble::sim {

#if defined(_WIN32)
namespace {
constexpr unsigned long kFromAddress = 0x4;        // GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS
constexpr unsigned long kUnchangedRefcount = 0x2;  // GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT
const char kInThisModule = 0;
}  // namespace

bool ExitHandlersRunWithThreadsAlive() {
  void* self = nullptr;
  const auto* address = reinterpret_cast<const wchar_t*>(&kInThisModule);
  return GetModuleHandleExW(kFromAddress | kUnchangedRefcount, address, &self) != 0 &&
         self == GetModuleHandleW(nullptr);
}
#else
bool ExitHandlersRunWithThreadsAlive() { return true; }
#endif

}  // namespace cardble::sim
