#include "readers/report/TorvexC.h"

namespace cardble {

// Until this reader's subscription exists, it opens like the base class: not at all.
bool TorvexC::Subscribe(GattDeviceContext* context) { return TorvexOverGatt::Subscribe(context); }

}  // namespace cardble
