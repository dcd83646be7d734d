#include "readers/report/TorvexB.h"

namespace cardble {

// Until this reader's subscription exists, it opens like the base class: not at all.
bool TorvexB::Subscribe(GattDeviceContext* context) { return TorvexOverGatt::Subscribe(context); }

}  // namespace cardble
