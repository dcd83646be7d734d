// The family of a Torvex reader, decided by the characteristics of its service.
#pragma once

#include <cstdint>

#include "gatt/GattDeviceContext.h"

namespace cardble {

enum ReaderFamily : std::int32_t {
  kNoFamily = 0,
  kTorvexB = 2,
  kTorvexC = 3,
  kTorvexBWriteBack = 4,
  kTorvexCWriteBack = 5,
};

// Record 1 must be Char0201Uuid and record 2 Char0202Uuid; a notifying or indicating Char0201Uuid
// makes a C reader, Char0203Uuid as record 3 a write-back one. Reads only the characteristics.
ReaderFamily DetectReaderFamily(const GattDeviceContext& context);

}  // namespace cardble
