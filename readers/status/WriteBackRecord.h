// The write-back record of the readers that want every read acknowledged on Char0203Uuid: bytes 0
// and 1 of the last 4-byte status notification, then 0x00 ({0x00, 0x00, 0x00} before any status).
// Every 4-byte status replaces it before its kind is looked at, so a status that announces nothing
// is still echoed by the next acknowledgement.
//
// Threads: the status handler replaces it on the notification thread while Receive on the host's
// thread echoes it; the two bytes live in one atomic word, so that an acknowledgement never echoes
// one byte of each of two statuses.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "gatt/GattDeviceContext.h"
#include "readers/status/StatusNotification.h"
#include "seam/BluetoothLeTypes.h"

namespace cardble {

class WriteBackRecord {
 public:
  using Value = std::array<unsigned char, 3>;

  void Remember(const StatusNotification& status);
  Value Current() const;
  // Writes the record to Char0203Uuid through service; a failed write is not reported.
  void Acknowledge(GattDeviceContext& context, Handle service) const;

 private:
  std::atomic<std::uint16_t> bytes_{0};  // byte 0 in the low half
};

}  // namespace cardble
