#include "gatt/InterfaceDetail.h"

#include <cstring>

#include "seam/Platform.h"

namespace cardble {

InterfaceDetail::~InterfaceDetail() { Release(); }

void InterfaceDetail::Release() {
  if (record_ != nullptr) SeamPlatform().LocalFree(record_);
  record_ = nullptr;
}

InterfaceDetail::Result InterfaceDetail::Fetch(Handle set, const DeviceInterfaceData& iface,
                                               DeviceInfoData* info) {
  Platform& platform = SeamPlatform();
  Release();
  std::uint32_t size = 0;
  // Without a buffer the call is expected to fail with kErrorInsufficientBuffer; a size that
  // leaves no byte past the path offset is refused too.
  if (platform.GetDeviceInterfaceDetail(set, &iface, nullptr, 0, &size, nullptr) ||
      platform.GetLastError() != kErrorInsufficientBuffer || size <= kInterfaceDetailPathOffset)
    return Result::kNoSize;
  record_ = platform.LocalAlloc(kLmemFixed, size);
  if (record_ == nullptr) return Result::kNoMemory;
  std::memset(record_, 0, size);
  // SetupAPI expects the fixed part's size here, not the allocated size.
  const std::uint32_t fixedSize = kInterfaceDetailFixedSize;
  std::memcpy(record_, &fixedSize, sizeof fixedSize);
  if (!platform.GetDeviceInterfaceDetail(set, &iface, record_, size, nullptr, info)) {
    Release();
    return Result::kFailed;
  }
  // The path must end inside the record, whatever the platform wrote.
  static_cast<char*>(record_)[size - 1] = '\0';
  return Result::kFetched;
}

const char* InterfaceDetail::Path() const {
  return static_cast<const char*>(record_) + kInterfaceDetailPathOffset;
}

}  // namespace cardble
