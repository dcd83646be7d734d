// The world a host loading the library meets: the world file named by the environment variable
// CARDBLE_WORLD, read once when the world is first used.
#pragma once

#include "platform/sim/SimWorld.h"

namespace cardble::sim {

// Fills the world from CARDBLE_WORLD's file and starts its scripts. A file that cannot be used
// leaves the world empty, with one line on stderr: a host keeps running as on a PC without
// readers.
void LoadWorldFromEnvironment(SimWorld& world);

}  // namespace cardble::sim
