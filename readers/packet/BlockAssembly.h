// The 8192 bytes a card-data message is assembled in: seen as 16 slots of 512 bytes by the block
// path (block i at i × 512), and laid out pack by pack by the pack path, each path in an assembly
// of its own.
//
// Card data must not linger, and no message may carry bytes of an earlier one: a path wipes its
// assembly whenever a message ends, delivered or not, and the assembly wipes itself when it goes.
#pragma once

#include <array>
#include <cstdint>

#include "base/FramingObserver.h"
#include "readers/packet/MessageHeader.h"
#include "readers/packet/SecureWipe.h"

namespace cardble {

class BlockAssembly {
 public:
  static constexpr std::int32_t kSlotSize = 512;
  static constexpr std::int32_t kSlots = 16;
  static constexpr std::int32_t kSize = kSlotSize * kSlots;

  BlockAssembly() = default;
  ~BlockAssembly() { Wipe(); }
  BlockAssembly(const BlockAssembly&) = delete;
  BlockAssembly& operator=(const BlockAssembly&) = delete;

  static bool HasSlot(int index) { return index >= 0 && index < kSlots; }
  // A block of length bytes at index fits: in a slot, or, empty, just past the last one (the
  // block that ends a message of 16 full ones, read at the end of the buffer into no room).
  static bool HasRoomFor(int index, std::int32_t length) {
    return HasSlot(index) || (index == kSlots && length == 0);
  }
  // Bytes from the start of slot index to the end of the buffer.
  static std::int32_t RoomAt(int index) { return kSize - index * kSlotSize; }

  unsigned char* Data() { return bytes_.data(); }
  const unsigned char* Data() const { return bytes_.data(); }
  // Index kSlots is the end of the buffer, where nothing fits.
  unsigned char* Slot(int index) { return bytes_.data() + index * kSlotSize; }
  MessageHeader Header() const { return MessageHeader::Of(bytes_.data()); }
  void Wipe() { WipeFirst(kSize); }
  // For a path that knows its message placed nothing beyond the first count bytes (and found the
  // rest wiped): wiping those alone leaves the whole assembly as Wipe() does.
  void WipeFirst(std::int32_t count) {
    SecureWipe(bytes_.data(), static_cast<std::size_t>(count));
    MarkForgotten(bytes_.data(), static_cast<std::size_t>(count));
  }

 private:
  std::array<unsigned char, kSize> bytes_{};
};

}  // namespace cardble
