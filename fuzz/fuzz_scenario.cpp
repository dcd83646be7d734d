// The cardble tool's scenario files, as text of any shape: parsing either gives a scenario or says
// where and why it cannot (ScenarioError), and the devices of a parsed scenario either load into
// the world or say so (WorldError); no other exception, no crash.
#include <string>

#include "fuzz/FuzzCheck.h"
#include "platform/sim/WorldLoader.h"
#include "tool/Scenario.h"
#include "tool/ScenarioError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  cardble::tool::Scenario scenario;
  try {
    scenario = cardble::tool::ParseScenario(text, "fuzz.json");
  } catch (const cardble::tool::ScenarioError& error) {
    FUZZ_CHECK(std::string(error.what()).find("fuzz.json") != std::string::npos,
               "the message names the file");
    return 0;
  }
  cardble::sim::SimWorld& world = cardble::sim::SimWorld::Instance();
  world.Reset();
  world.SetTimeScale(0);
  try {
    cardble::sim::LoadDevices(scenario.devices, "/devices", world);
  } catch (const cardble::sim::WorldError&) {
  }
  return 0;
}
