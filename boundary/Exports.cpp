// The library's three exports. No exception crosses them: every failure answers 0 or null.
#include <cardble/cardble.h>

#include "boundary/ConnectionFactory.h"
#include "boundary/DeviceRegistry.h"
#include "boundary/EnumReaderInterfaces.h"
#include "boundary/LibraryState.h"
#include "boundary/ReportFoundDevice.h"
#include "gatt/NoThrow.h"
#include "gatt/record/SessionRecorder.h"

using namespace cardble;

// Without a callback nothing is walked and nothing changes.
extern "C" CARDBLE_EXPORT int32_t CARDBLE_CDECL EnumDevices(DeviceFoundCallback cb) {
  if (cb == nullptr) return 0;
  try {
    // The recorder is optional. The start time is taken before any work, so that the record covers
    // the whole enumeration.
    record::SessionRecorder* recorder = record::ActiveRecorder();
    const std::uint32_t started = recorder ? recorder->Now() : 0;
    // Ends the life of the names handed out by the previous enumeration. EnumReaderInterfaces
    // clears the instance map itself, so both maps start empty.
    ClearDeviceRegistry();
    const int32_t count = EnumReaderInterfaces(
        nullptr, [cb](char* path, char* friendlyName, void* context, const Guid* service,
                      int32_t reserved1, int32_t reserved2) {
          // The return value goes back to the walk as the visitor's answer: true ends it early.
          return ReportFoundDevice(cb, path, friendlyName, context, service, reserved1, reserved2);
        });
    if (recorder) recorder->Enumerated(started, count);
    return count;
  } catch (...) {
    return 0;
  }
}

extern "C" CARDBLE_EXPORT iConnection* CARDBLE_CDECL OpenConnection(const char* name) {
  if (name == nullptr) return nullptr;
  try {
    record::SessionRecorder* recorder = record::ActiveRecorder();
    const std::uint32_t started = recorder ? recorder->Now() : 0;
    iConnection* connection = OpenReaderConnection(name);
    // A null result is recorded too, as a failed open; an exception skips this line and answers
    // null.
    if (recorder) recorder->Opened(started, name, connection != nullptr);
    return connection;
  } catch (...) {
    return nullptr;
  }
}

extern "C" CARDBLE_EXPORT void CARDBLE_CDECL SetGlobalFlag(int32_t value) {
  // Stored before the recorder is consulted, so the new value is in force whatever happens while
  // recording it.
  TheLibraryState().flag.Store(value);
  if (record::SessionRecorder* recorder = record::ActiveRecorder())
    RunContained([recorder, value] { recorder->GlobalFlagSet(recorder->Now(), value); });
}
