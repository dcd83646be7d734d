#include "readers/packet/TorvexCWriteBack.h"

namespace cardble {

// Until this reader's subscription exists, it opens like the base class: not at all.
bool TorvexCWriteBack::Subscribe(GattDeviceContext* context) { return TorvexOverGatt::Subscribe(context); }

}  // namespace cardble
