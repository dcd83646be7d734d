#include "readers/report/TorvexC.h"

#include "gatt/CharacteristicUuids.h"

namespace cardble {

bool TorvexC::Subscribe(GattDeviceContext* /*context*/) {
  // A fragment registration of an earlier attempt stays in place; registering it again would hand
  // every fragment to two handlers.
  bool fragmentsRegistered = false;
  return SubscribeWithRetries([this, &fragmentsRegistered] {
    if (!fragmentsRegistered)
      fragmentsRegistered = RegisterHandler(Char0201Uuid, FragmentHandler(this)) == 0;
    return RegisterHandler(Char0202Uuid, StatusHandler<TorvexC>(this));
  });
}

}  // namespace cardble
