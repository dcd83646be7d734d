#include "boundary/ReaderFamily.h"

#include "base/Uuid.h"
#include "gatt/CharacteristicUuids.h"

namespace cardble {
namespace {
// Records beyond the count are zero and match nothing.
bool RecordMatches(const GattDeviceContext& context, int record, const Guid& uuid) {
  return record < context.characteristicCount &&
         UuidMatches(context.characteristics[record].CharacteristicUuid, uuid);
}
}  // namespace

ReaderFamily DetectReaderFamily(const GattDeviceContext& context) {
  // Positions are fixed: records 1 and 2 must match, and record 0 is not looked at.
  if (!RecordMatches(context, 1, Char0201Uuid) || !RecordMatches(context, 2, Char0202Uuid))
    return kNoFamily;
  const BthLeGattCharacteristic& data = context.characteristics[1];
  const bool notifying = data.IsNotifiable || data.IsIndicatable;
  // Record 3 selects the write-back variants; notify or indicate on record 1 selects C over B.
  if (RecordMatches(context, 3, Char0203Uuid))
    return notifying ? kTorvexCWriteBack : kTorvexBWriteBack;
  return notifying ? kTorvexC : kTorvexB;
}

}  // namespace cardble
