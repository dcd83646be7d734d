#include "readers/packet/OstrandOverGatt.h"

namespace cardble {

// Until this reader's subscription exists, it opens like the base class: not at all.
bool OstrandOverGatt::Subscribe(GattDeviceContext* context) { return TorvexCWriteBack::Subscribe(context); }

}  // namespace cardble
