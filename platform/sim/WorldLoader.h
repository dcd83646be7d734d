// Building a simulated world from its JSON description: the "devices" array of a scenario file
// (the cardble tool reads the rest of the file), or a whole world file named by the environment
// variable CARDBLE_WORLD ({"time_scale": ..., "devices": [...]}).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/sim/SimWorld.h"
#include "platform/sim/WorldError.h"
#include "platform/sim/WorldFile.h"

namespace cardble::sim {

// Adds every device of the array to the world, with its reads, faults and script. at_ms entries
// of the scripts count from StartScripts(). Throws WorldError; where starts with pointer.
void LoadDevices(const nlohmann::json& devices, const std::string& pointer, SimWorld& world);

// Starts the timed script entries loaded so far, from the world's current time.
void StartScripts(SimWorld& world);

// A whole world document ({"time_scale": ..., "devices": [...]}) into the world; throws
// WorldError at the place (ParseJsonText's bounds hold).
void LoadWorldText(const std::string& text, SimWorld& world);
// The same from a file: LoadWorldFile in WorldFile.h.

// Simulated ms per real ms a file may ask for. Slower than the lower bound, a wait of 1 ms in a
// scenario would last over 16 real minutes (and ever slower scales make it endless); faster than
// the upper one, the readers' time-outs pass quicker than a thread is scheduled. A NaN is refused.
inline constexpr double kMinTimeScale = 0.001;
inline constexpr double kMaxTimeScale = 10000;
inline constexpr const char* kTimeScaleRule = "must be a number from 0.001 to 10000";
inline bool SaneTimeScale(double scale) { return scale >= kMinTimeScale && scale <= kMaxTimeScale; }

// Parses "01ab..." (even length, hex digits only); throws WorldError at pointer.
Bytes ParseHex(const nlohmann::json& value, const std::string& pointer);

}  // namespace cardble::sim
