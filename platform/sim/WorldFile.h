// Reading a whole world file ({"time_scale": ..., "devices": [...]}), declared apart from the JSON
// that WorldLoader.h shows, so that what only reads files compiles in a build without a JSON
// reader too (WorldFileUnread.cpp).
#pragma once

#include <string>

#include "platform/sim/SimWorld.h"
#include "platform/sim/WorldError.h"

namespace cardble::sim {

// The world file at path into the world (ReadJsonFile's bounds hold); throws WorldError (where
// "file:place").
void LoadWorldFile(const std::string& path, SimWorld& world);

}  // namespace cardble::sim
