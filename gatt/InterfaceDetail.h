// The detail record of one device interface, which holds the interface's 8-bit path: asked for
// its size, allocated with the platform's fixed local memory, fetched, and released on
// destruction.
#pragma once

#include "seam/BluetoothLeTypes.h"

namespace cardble {

class InterfaceDetail {
 public:
  enum class Result { kFetched, kNoSize, kNoMemory, kFailed };

  InterfaceDetail() = default;
  ~InterfaceDetail();
  InterfaceDetail(const InterfaceDetail&) = delete;
  InterfaceDetail& operator=(const InterfaceDetail&) = delete;

  // Reads the detail of iface; on kFetched, Path() is valid until the next Fetch or destruction.
  // info, when given, receives the interface's device.
  Result Fetch(Handle set, const DeviceInterfaceData& iface, DeviceInfoData* info = nullptr);
  const char* Path() const;

 private:
  void Release();
  void* record_ = nullptr;
};

}  // namespace cardble
