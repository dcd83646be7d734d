#pragma once

#include "gatt/TorvexOverGatt.h"

namespace cardble {

class TorvexCWriteBack : public TorvexOverGatt {
 public:
  using TorvexOverGatt::TorvexOverGatt;
  bool CARDBLE_THISCALL Subscribe(GattDeviceContext* context) override;
};

}  // namespace cardble
