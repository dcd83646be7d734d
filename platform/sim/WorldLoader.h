// Building a simulated world from its JSON description: the "devices" array of a scenario file
// (the cardble tool reads the rest of the file), or a whole world file named by the environment
// variable CARDBLE_WORLD ({"time_scale": ..., "devices": [...]}).
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "platform/sim/SimWorld.h"

namespace cardble::sim {

// A description that cannot be used: where names the place (a JSON pointer such as
// "/devices/0/services/1/uuid"), what says what is wrong with it.
class WorldError : public std::runtime_error {
 public:
  WorldError(std::string where, const std::string& what)
      : std::runtime_error(where + ": " + what), where_(std::move(where)) {}
  const std::string& where() const { return where_; }

 private:
  std::string where_;
};

// Adds every device of the array to the world, with its reads, faults and script. at_ms entries
// of the scripts count from StartScripts(). Throws WorldError; where starts with pointer.
void LoadDevices(const nlohmann::json& devices, const std::string& pointer, SimWorld& world);

// Starts the timed script entries loaded so far, from the world's current time.
void StartScripts(SimWorld& world);

// Loads a whole world file into the world; throws WorldError (where "file:pointer").
void LoadWorldFile(const std::string& path, SimWorld& world);

// Parses "01ab..." (even length, hex digits only); throws WorldError at pointer.
Bytes ParseHex(const nlohmann::json& value, const std::string& pointer);

}  // namespace cardble::sim
