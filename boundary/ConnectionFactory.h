// The body of OpenConnection: from a connection name to an open connection object.
#pragma once

#include <cardble/cardble.h>

#include <memory>
#include <string>

#include "gatt/DeviceServices.h"

namespace cardble {

// A new context on the device of path: opened, its services read, its instance identifier copied
// from the last enumeration. Null when the path does not fit or the device cannot be opened or
// queried.
UnownedContext OpenDeviceContext(const std::string& path);

// The first of the context's services that is a reader service (its row's UUID; *index its
// position); null for none. Only that service is ever looked at.
const Guid* DecidingService(const GattDeviceContext& context, int* index);

// The connection class of the family row the deciding reader service and its characteristics fit,
// owning the context; null (and the context untouched) when no row fits.
iConnection* BuildConnection(const Guid& readerService, UnownedContext& context);

// Looks the name up, opens the device, picks the first reader service, builds and opens the
// connection. Null on every failure, with everything opened on the way closed again.
iConnection* OpenReaderConnection(const char* name);

}  // namespace cardble
