// The library's three exports, each an entry through the host boundary: no exception crosses
// them, every failure answers 0 or null.
#include <cardble/cardble.h>

#include "boundary/ConnectionFactory.h"
#include "boundary/DeviceRegistry.h"
#include "boundary/EnumReaderInterfaces.h"
#include "boundary/LibraryState.h"
#include "boundary/ReportFoundDevice.h"
#include "hostabi/HostBoundary.h"

using namespace cardble;

// Without a callback nothing is walked and nothing changes.
extern "C" CARDBLE_EXPORT int32_t CARDBLE_CDECL EnumDevices(DeviceFoundCallback cb) {
  if (cb == nullptr) return 0;
  return EnterFromHost("EnumDevices", host_step::Enumerate{}, std::int32_t{0}, [cb] {
    ClearDeviceRegistry();
    return EnumReaderInterfaces(
        nullptr, [cb](char* path, char* friendlyName, void* context, const Guid* service,
                      int32_t reserved1, int32_t reserved2) {
          return ReportFoundDevice(cb, path, friendlyName, context, service, reserved1, reserved2);
        });
  });
}

extern "C" CARDBLE_EXPORT iConnection* CARDBLE_CDECL OpenConnection(const char* name) {
  if (name == nullptr) return nullptr;
  return EnterFromHost("OpenConnection", host_step::Open{name}, static_cast<iConnection*>(nullptr),
                       [name] { return OpenReaderConnection(name); });
}

extern "C" CARDBLE_EXPORT void CARDBLE_CDECL SetGlobalFlag(int32_t value) {
  EnterFromHost("SetGlobalFlag", host_step::SetGlobalFlag{value},
                [value] { TheLibraryState().flag.Store(value); });
}
