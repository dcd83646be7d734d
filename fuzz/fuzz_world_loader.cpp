// The world description of a scenario file ("devices"), as text of any shape: whatever JSON it
// holds, loading either builds the world or says where and why it cannot (WorldError); no other
// exception, no crash. A loaded world must also enumerate without fault.
#include <nlohmann/json.hpp>

#include "fuzz/FuzzCheck.h"
#include "platform/sim/WorldLoader.h"
#include "support/ReaderWorlds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nlohmann::json devices = nlohmann::json::parse(data, data + size, nullptr, false);
  if (devices.is_discarded()) return 0;
  cardble::sim::SimWorld& world = cardble::sim::SimWorld::Instance();
  world.Reset();
  world.SetTimeScale(0);
  try {
    cardble::sim::LoadDevices(devices, "/devices", world);
  } catch (const cardble::sim::WorldError& error) {
    FUZZ_CHECK(error.where().rfind("/devices", 0) == 0, "the place named is in the file");
    return 0;
  }
  cardble::test::EnumerateConnectionNames();
  world.WaitForIdle();
  FUZZ_CHECK(world.OpenHandles() == 0, "enumeration leaves no handle");
  return 0;
}
