#include "boundary/OpenDeviceServices.h"

#include "base/DiagnosticLog.h"
#include "gatt/GattDeviceContext.h"
#include "seam/Platform.h"

namespace cardble {

bool OpenDeviceServices(const char* path, Handle* device, BthLeGattService* services,
                        std::uint16_t* count, const char* what) {
  Platform& platform = SeamPlatform();
  *count = 0;
  *device = platform.CreateFile(path, kGenericRead | kGenericWrite,
                                kFileShareRead | kFileShareWrite, kOpenExisting);
  if (*device == kInvalidHandle) {
    CARDBLE_LOG(LogLevel::kError, "%s: CreateFile(%s) failed, last error %u%s", what, path,
                static_cast<unsigned>(platform.GetLastError()), LastErrorCauseSuffix().c_str());
    return false;
  }
  const HResult answer = platform.GattGetServices(*device, GattDeviceContext::kMaxServices,
                                                  services, count, kGattFlagNone);
  if (answer == 0) return true;
  CARDBLE_LOG(LogLevel::kError, "%s: GattGetServices answered 0x%08X", what,
              static_cast<unsigned>(answer));
  *count = 0;
  return false;
}

}  // namespace cardble
