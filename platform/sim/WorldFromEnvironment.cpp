#include "platform/sim/WorldFromEnvironment.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/sim/WorldFile.h"

namespace cardble::sim {

void LoadWorldFromEnvironment(SimWorld& world) {
  const char* path = std::getenv("CARDBLE_WORLD");
  if (path == nullptr || *path == '\0') return;
  try {
    LoadWorldFile(path, world);
    world.StartTimedScripts();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "cardble: CARDBLE_WORLD not used, serving an empty world: %s\n",
                 error.what());
    world.Reset();
  }
}

}  // namespace cardble::sim
