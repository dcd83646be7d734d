// A world file (CARDBLE_WORLD), as text of any shape: loading either builds the world or says
// where and why it cannot (WorldError at a JSON pointer or a line and column, within the file);
// no other exception, no crash, whatever the nesting. A loaded world must also enumerate without
// fault.
#include <string>

#include "fuzz/FuzzCheck.h"
#include "platform/sim/WorldLoader.h"
#include "support/ReaderWorlds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  cardble::sim::SimWorld& world = cardble::sim::SimWorld::Instance();
  world.Reset();
  try {
    cardble::sim::LoadWorldText(text, world);
  } catch (const cardble::sim::WorldError& error) {
    const std::string& where = error.where();
    FUZZ_CHECK(where.empty() || where[0] == '/' || where.rfind("line ", 0) == 0,
               "the place named is in the file");
    return 0;
  }
  world.SetTimeScale(0);
  cardble::test::EnumerateConnectionNames();
  world.WaitForIdle();
  FUZZ_CHECK(world.OpenHandles() == 0, "enumeration leaves no handle");
  return 0;
}
