// The body of OpenConnection: from a connection name to an open connection object.
#pragma once

#include <cardble/cardble.h>

#include <memory>

#include "gatt/DeviceServices.h"

namespace cardble {

// The connection class for the deciding reader service of an opened context, owning it; null
// (and the context untouched) when a Torvex service's characteristics fit no family.
iConnection* BuildConnection(const Guid& readerService, UnownedContext& context);

// Looks the name up, opens the device, picks the first reader service, builds and opens the
// connection. Null on every failure, with everything opened on the way closed again.
iConnection* OpenReaderConnection(const char* name);

}  // namespace cardble
