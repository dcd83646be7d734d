#include "gatt/HostCallouts.h"

#include "hostabi/DataCallbackPair.h"
#include "hostabi/HostBoundary.h"

namespace cardble {
namespace {

// The listener is the host's object, built by another compiler or in C: it has no type information
// the library could check, so a library built with the vptr check must not check it.
__attribute__((no_sanitize("vptr"))) void TellListener(ConnectionListener& listener,
                                                       std::int32_t code, const char* text) {
  listener.OnConnectionEvent(code, text, 0);
}

}  // namespace

void DeliverToHost(iConnection& connection, const unsigned char* data, std::int32_t length,
                   bool cardData) {
  CallHost("dataCallback", host_step::Delivery{&connection, data, length, cardData}, [&] {
    const DataCallbackPair pair = CurrentDataCallback(connection);
    if (pair.callback != nullptr) pair.callback(&connection, data, length, pair.context);
  });
}

void ReportToHost(iConnection& connection, std::int32_t code, const char* text) {
  CallHost("listener", host_step::Report{&connection, code, text}, [&] {
    if (ConnectionListener* target = connection.listener) TellListener(*target, code, text);
  });
}

void TellHostDisconnected(iConnection& connection, DisconnectCallback callback) {
  CallHost("disconnectCallback", host_step::Disconnect{&connection, connection.name},
           [&] { callback(connection.name, 1, connection.disconnectContext); });
}

}  // namespace cardble
