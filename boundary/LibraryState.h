// LibraryState: everything the loaded library keeps between calls of its exports, in one object:
// the device registry, the instance map, the global flag and the RFduino frame log. There is one
// per loaded library (a DLL's static, made empty when it is loaded and destroyed when it is
// unloaded); nothing else of the library outlives a call or a connection.
//
// The boundary owns it. The layers below reach only their part, through functions declared with
// the part and defined here: CurrentGlobalFlag() (gatt/GlobalFlag.h) and TheFrameLog()
// (readers/packet/FrameLog.h).
#pragma once

#include "boundary/DeviceInstanceMap.h"
#include "boundary/DeviceRegistry.h"
#include "gatt/GlobalFlag.h"
#include "readers/packet/FrameLog.h"

namespace cardble {

class LibraryState {
 public:
  DeviceRegistry registry;
  DeviceInstanceMap instances;
  GlobalFlag flag;
  FrameLog frameLog;

  // Back to the state of a freshly loaded library: both maps empty, the flag 0, no frame logged.
  // For tests, which run many in one process; a host never needs it.
  void Reset();
};

LibraryState& TheLibraryState();

}  // namespace cardble
