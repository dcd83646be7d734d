#include "readers/packet/BrevanOverGatt.h"

#include "seam/ServiceUuids.h"

namespace cardble {

bool BrevanOverGatt::Open() { return OpenWithService(BrevanServiceUuid); }

}  // namespace cardble
