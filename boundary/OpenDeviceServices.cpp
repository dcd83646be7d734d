#include "boundary/OpenDeviceServices.h"

#include "gatt/GattDeviceContext.h"
#include "gatt/Platform.h"

namespace cardble {

bool OpenDeviceServices(const char* path, Handle* device, BthLeGattService* services,
                        std::uint16_t* count) {
  Platform& platform = ThePlatform();
  *count = 0;
  *device = platform.CreateFile(path, kGenericRead | kGenericWrite,
                                kFileShareRead | kFileShareWrite, kOpenExisting);
  if (*device == kInvalidHandle) return false;
  if (platform.GattGetServices(*device, GattDeviceContext::kMaxServices, services, count,
                               kGattFlagNone) == 0)
    return true;
  *count = 0;
  return false;
}

}  // namespace cardble
