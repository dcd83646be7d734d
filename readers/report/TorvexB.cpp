/*
 * Subscribes with a single registration, that of the status handler, whose result decides the
 * attempt.
 */
#include "readers/report/TorvexB.h"

#include "gatt/CharacteristicUuids.h"

namespace cardble {

bool TorvexB::Subscribe(GattDeviceContext* /*context*/) {
  return SubscribeWithRetries(
      [this] { return RegisterHandler(Char0202Uuid, StatusHandler<TorvexB>(this)); });
}

}  // namespace cardble
