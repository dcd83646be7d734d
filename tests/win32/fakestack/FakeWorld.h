// The simulated reader world behind the stand-ins for the Windows Bluetooth stack
// (setupapi.dll and BluetoothApis.dll of this folder). Both serve their calls from the world's
// platform operations, which already answer the way Windows does; they only translate Windows'
// calling conventions, handles and paths.
//
// The world lives in one module of the process, which exports CardbleFakeWorld: a host that drives
// the world itself (the cardble tool built for the fake stack) carries it, every other host gets
// it from cardble_fakeworld.dll, which loads the world file named by CARDBLE_WORLD.
#pragma once

#include <string>

#include "seam/Platform.h"

// Exported by the module that defines it (the attribute is on this first declaration, where clang
// wants it).
extern "C" __declspec(dllexport) cardble::Platform* CardbleFakeWorld();

namespace cardble::fakestack {

// The world's platform, found on first use. A process without a world cannot go on: the call
// ends it with a message.
Platform& World();

// Writes one line to the process's standard error (also while the process exits).
void ReportLine(const std::string& line);

}  // namespace cardble::fakestack
