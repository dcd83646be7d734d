// LoadWorldFile in a library built without nlohmann-json (tests and tool off, the package not
// installed): the simulated platform then reads no world file, and says why.
#include "platform/sim/WorldFile.h"

namespace cardble::sim {

void LoadWorldFile(const std::string& path, SimWorld&) {
  throw WorldError(path, "this library was built without nlohmann-json, which reads world files");
}

}  // namespace cardble::sim
