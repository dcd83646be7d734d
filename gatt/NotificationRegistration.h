// One of the 32 notification slots of a device record.
#pragma once

#include <cstdint>
#include <functional>

#include "seam/BluetoothLeTypes.h"

namespace cardble {

// Called once for every value change of the registered characteristic, on the platform's
// notification thread; data is valid only during the call.
using NotifyHandler =
    std::function<void(const unsigned char* data, std::int32_t length, void* context)>;

struct NotificationRegistration {
  Handle serviceHandle = kInvalidHandle;
  Handle eventHandle = kInvalidHandle;  // kInvalidHandle marks a free slot
  void* context = nullptr;
  NotifyHandler handler;
  std::uint16_t attributeHandle = 0;
};

}  // namespace cardble
