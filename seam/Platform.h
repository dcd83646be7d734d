// The one seam between the library and the operating system: a kernel half (KernelServices.h:
// threads, events, waits, sleeps, the tick count, environment variables) and a device half
// (DeviceApi.h: SetupAPI, files, the GATT functions). The same library code runs on Windows
// (platform/win32), on BlueZ (platform/bluez, over the POSIX kernel services of platform/posix)
// and on the simulated reader world (platform/sim), whose clock may run faster than real time.
// Which implementation serves is decided when linking: each platform folder defines
// ThePlatform().
//
// A platform is a final class deriving from Platform, one kernel half and one device half; both
// halves derive virtually from their interface, so a device half may call the kernel services of
// whichever kernel half it is paired with (a timed wait on the paired clock).
#pragma once

#include "seam/DeviceApi.h"
#include "seam/KernelServices.h"

namespace cardble {

class Platform : public virtual KernelServices, public virtual DeviceApi {
 public:
  // CloseHandle, for a file of the device half or an event of the kernel half. The halves of one
  // platform hand out handles that never coincide (each from a range of its own), so the handle
  // names the half that closes it.
  virtual bool CloseHandle(Handle handle) { return CloseFile(handle) || CloseEvent(handle); }
};

// The platform this build of the library runs on.
Platform& ThePlatform();

// The platform the library's own code calls: ThePlatform(), or the session recorder decorating it
// when the environment asks for a recording (record/SessionRecorder.h). Decided on the first
// call, for the life of the process.
Platform& SeamPlatform();

}  // namespace cardble
