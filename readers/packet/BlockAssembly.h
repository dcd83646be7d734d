// The buffer a block message is assembled in: 16 slots of 512 bytes, block i at i × 512. The pack
// path of TorvexCWriteBack lays its packs out in the same bytes in its own way.
//
// Card data must not linger, and no message may carry bytes of an earlier one: the readers wipe
// the buffer once a message has been delivered or dropped.
#pragma once

#include <array>
#include <cstdint>

#include "readers/packet/MessageHeader.h"

namespace cardble {

class BlockAssembly {
 public:
  static constexpr std::int32_t kSlotSize = 512;
  static constexpr std::int32_t kSlots = 16;
  static constexpr std::int32_t kSize = kSlotSize * kSlots;

  static bool HasSlot(int index) { return index >= 0 && index < kSlots; }
  // Bytes from the start of slot index to the end of the buffer.
  static std::int32_t RoomAt(int index) { return kSize - index * kSlotSize; }

  unsigned char* Data() { return bytes_.data(); }
  const unsigned char* Data() const { return bytes_.data(); }
  unsigned char* Slot(int index) { return bytes_.data() + index * kSlotSize; }
  MessageHeader Header() const { return MessageHeader::Of(bytes_.data()); }
  void Wipe() { bytes_.fill(0); }

 private:
  std::array<unsigned char, kSize> bytes_{};
};

}  // namespace cardble
