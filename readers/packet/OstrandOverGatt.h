#pragma once

#include "readers/packet/TorvexCWriteBack.h"

namespace cardble {

class OstrandOverGatt : public TorvexCWriteBack {
 public:
  using TorvexCWriteBack::TorvexCWriteBack;
  bool CARDBLE_THISCALL Subscribe(GattDeviceContext* context) override;
};

}  // namespace cardble
