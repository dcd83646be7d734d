/*
 * Open passes the Brevan service UUID to OpenWithService and returns its answer.
 */
#include "readers/packet/BrevanOverGatt.h"

#include "gatt/ServiceUuids.h"

namespace cardble {

bool BrevanOverGatt::Open() { return OpenWithService(BrevanServiceUuid); }

}  // namespace cardble
