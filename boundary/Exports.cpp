// The library's three exports. No exception crosses them: every failure answers 0 or null.
#include <cardble/cardble.h>

#include "boundary/ConnectionFactory.h"
#include "boundary/DeviceRegistry.h"
#include "boundary/EnumReaderInterfaces.h"
#include "boundary/LibraryState.h"
#include "boundary/ReportFoundDevice.h"

using namespace cardble;

// Without a callback nothing is walked and nothing changes.
extern "C" CARDBLE_EXPORT int32_t CARDBLE_CDECL EnumDevices(DeviceFoundCallback cb) {
  if (cb == nullptr) return 0;
  try {
    ClearDeviceRegistry();
    return EnumReaderInterfaces(
        nullptr, [cb](char* path, char* friendlyName, void* context, const Guid* service,
                      int32_t reserved1, int32_t reserved2) {
          return ReportFoundDevice(cb, path, friendlyName, context, service, reserved1, reserved2);
        });
  } catch (...) {
    return 0;
  }
}

extern "C" CARDBLE_EXPORT iConnection* CARDBLE_CDECL OpenConnection(const char* name) {
  if (name == nullptr) return nullptr;
  try {
    return OpenReaderConnection(name);
  } catch (...) {
    return nullptr;
  }
}

extern "C" CARDBLE_EXPORT void CARDBLE_CDECL SetGlobalFlag(int32_t value) {
  TheLibraryState().flag.Store(value);
}
