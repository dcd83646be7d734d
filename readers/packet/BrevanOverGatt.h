// BrevanOverGatt: an OstrandOverGatt reader on the Brevan service; once open it behaves the same.
#pragma once

#include "readers/packet/OstrandOverGatt.h"

namespace cardble {

class BrevanOverGatt : public OstrandOverGatt {
 public:
  using OstrandOverGatt::OstrandOverGatt;
  bool CARDBLE_THISCALL Open() override;
};

}  // namespace cardble
