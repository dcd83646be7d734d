/*
 * Builds one value-changed event together with the record it points to, then passes the same event
 * to the library's callback on each HandTo.
 */
#include "support/ValueChange.h"

#include <cstdlib>
#include <cstring>

namespace cardble::bench {

// Sizes the record in 8-byte words, rounded up plus one spare: 21 bytes of header and value give
// (21 + 7) / 8 + 1 = 4 words.
ValueChange::ValueChange(const GattDeviceContext& context, const Guid& characteristic,
                         const sim::Bytes& value)
    : record_((kCharacteristicValueHeader + value.size() + 7) / 8 + 1, 0) {
  const BthLeGattCharacteristic* found = context.FindCharacteristic(&characteristic);
  if (found == nullptr) std::abort();  // a benchmark of a characteristic the reader lacks
  auto* record = reinterpret_cast<BthLeGattCharacteristicValue*>(record_.data());
  record->DataSize = static_cast<std::uint32_t>(value.size());
  if (!value.empty()) std::memcpy(record->Data, value.data(), value.size());
  event_.ChangedAttributeHandle = found->AttributeHandle;
  event_.CharacteristicValueDataSize = kCharacteristicValueHeader + value.size();
  event_.CharacteristicValue = record;
}

void ValueChange::HandTo(GattDeviceContext& context) {
  OnValueChanged(kCharacteristicValueChangedEvent, &event_, &context);
}

}  // namespace cardble::bench
