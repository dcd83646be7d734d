// The BlueZ platform: the BlueZ device half on the POSIX kernel services.
#include "platform/bluez/BluezDevices.h"
#include "platform/posix/PosixKernel.h"
#include "seam/Platform.h"

namespace cardble {
namespace {

class BluezPlatform final : public Platform,
                            public posix::PosixKernel,
                            public bluez::BluezDevices {};

}  // namespace

Platform& ThePlatform() {
  // Never destroyed: a host's threads may still be in the library while the process exits.
  static Platform* const platform = new BluezPlatform;
  return *platform;
}

}  // namespace cardble
