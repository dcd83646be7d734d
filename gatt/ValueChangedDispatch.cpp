#include <algorithm>
#include <limits>

#include "gatt/GattDeviceContext.h"
#include "seam/NoThrow.h"

namespace cardble {
namespace {

// The context whose handlers the calling thread is running, so that a connection destroyed from
// inside its own data callback can tell that it must not wait for that callback.
const GattDeviceContext*& Dispatching() {
  thread_local const GattDeviceContext* dispatching = nullptr;
  return dispatching;
}

class DispatchScope {
 public:
  explicit DispatchScope(const GattDeviceContext* context) : previous_(Dispatching()) {
    Dispatching() = context;
  }
  ~DispatchScope() { Dispatching() = previous_; }
  DispatchScope(const DispatchScope&) = delete;
  DispatchScope& operator=(const DispatchScope&) = delete;

 private:
  const GattDeviceContext* previous_;
};

}  // namespace

bool GattDeviceContext::DispatchingOnThisThread() const { return Dispatching() == this; }

// Called by the platform: every handler's exception stays with that handler.
void OnValueChanged(std::int32_t, void* event, void* context) {
  auto* device = static_cast<GattDeviceContext*>(context);
  const auto* change = static_cast<const BluetoothGattValueChangedEvent*>(event);
  if (device == nullptr || change == nullptr || change->CharacteristicValueDataSize == 0 ||
      change->CharacteristicValue == nullptr)
    return;
  const BthLeGattCharacteristicValue& value = *change->CharacteristicValue;
  const auto length = static_cast<std::int32_t>(
      std::min<std::uint64_t>(value.DataSize, std::numeric_limits<std::int32_t>::max()));
  DispatchScope scope(device);
  const int used = device->usedSlots.load(std::memory_order_acquire);
  for (int i = 0; i < used; ++i) {
    if (device->closing.load()) return;
    NotificationRegistration& slot = device->registrations[i];
    if (slot.eventHandle != kInvalidHandle &&
        slot.attributeHandle == change->ChangedAttributeHandle && slot.handler)
      RunContained([&] { slot.handler(value.Data, length, slot.context); });
  }
}

}  // namespace cardble
