#include "base/Uuid.h"

namespace cardble {

Guid WidenUuid(const BthLeUuid& uuid) {
  if (!uuid.IsShortUuid) return uuid.Value.LongUuid;
  Guid wide = kBluetoothBaseUuid;
  wide.Data1 += uuid.Value.ShortUuid;
  return wide;
}

bool UuidMatches(const BthLeUuid& uuid, const Guid& constant) {
  return WidenUuid(uuid) == constant;
}

}  // namespace cardble
