#pragma once

#include "readers/packet/OstrandOverGatt.h"

namespace cardble {

class BrevanOverGatt : public OstrandOverGatt {
 public:
  using OstrandOverGatt::OstrandOverGatt;
};

}  // namespace cardble
