// How the connection's code calls its host. The host boundary defines these (boundary/
// HostCallouts.cpp): it checks that no library lock is held, records the event when the session is
// recorded, and keeps whatever the host's code throws on the host's side. The GATT core and the
// readers call the host through these alone.
#pragma once

#include <cardble/cardble.h>

#include <cstdint>

namespace cardble {

// Hands bytes to the connection's data callback, with the context set with it; nothing when none
// is set. cardData: a message of the card's or a response's, not a status event.
void DeliverToHost(iConnection& connection, const unsigned char* data, std::int32_t length,
                   bool cardData);
// Tells the connection's listener, when one is set, of a failure (value 0).
void ReportToHost(iConnection& connection, std::int32_t code, const char* text);
// Calls callback, the connection's disconnectCallback, for a device that has gone.
void TellHostDisconnected(iConnection& connection, DisconnectCallback callback);

}  // namespace cardble
