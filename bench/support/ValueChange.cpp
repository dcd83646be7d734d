#include "support/ValueChange.h"

#include <cstdlib>
#include <cstring>

namespace cardble::bench {

ValueChange::ValueChange(const GattDeviceContext& context, int device, const Guid& characteristic,
                         const sim::Bytes& value)
    : record_((kCharacteristicValueHeader + value.size() + 7) / 8 + 1, 0) {
  const BthLeGattCharacteristic* found = context.FindCharacteristic(&characteristic);
  const std::optional<sim::SimWorld::Listener> listener =
      found != nullptr ? sim::SimWorld::Instance().ListenerOf(device, found->CharacteristicUuid)
                       : std::nullopt;
  // A benchmark of a characteristic the reader lacks, or that the library did not register for.
  if (!listener) std::abort();
  listener_ = *listener;
  auto* record = reinterpret_cast<BthLeGattCharacteristicValue*>(record_.data());
  record->DataSize = static_cast<std::uint32_t>(value.size());
  if (!value.empty()) std::memcpy(record->Data, value.data(), value.size());
  event_.ChangedAttributeHandle = found->AttributeHandle;
  event_.CharacteristicValueDataSize = kCharacteristicValueHeader + value.size();
  event_.CharacteristicValue = record;
}

void ValueChange::Hand() {
  listener_.callback(kCharacteristicValueChangedEvent, &event_, listener_.context);
}

}  // namespace cardble::bench
