// The message that a TorvexC reader pushes as numbered fragments on Char0201Uuid. The fragment
// with sequence number s carries the message bytes from s * 19 on, so fragments may arrive in any
// order and a repeated one lands on its own place again. The message runs to the furthest byte
// any of its fragments wrote, and it is whole only when a fragment wrote every byte before that
// one and none would have run past the 4096 bytes: the host is never handed a byte that did not
// arrive.
//
// Threads: each TorvexC connection has its own assembly, used only by its FragmentHandler on the
// platform's notification thread, one notification at a time; it has no lock.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>

namespace cardble {

class FragmentAssembly {
 public:
  static constexpr std::size_t kCapacity = 4096;
  static constexpr std::size_t kStride = 19;

  // Copies payload to sequence * kStride. A payload that would end beyond kCapacity is not
  // written (no byte goes past the buffer) and spoils the message: cut to fit, or left out, it
  // would make a shorter message pass for the reader's.
  void Place(std::uint8_t sequence, const unsigned char* payload, std::size_t length);

  // The message so far: the bytes from 0 up to the furthest byte a fragment wrote.
  const unsigned char* Data() const { return buffer_.data(); }
  std::size_t Length() const { return extent_; }
  // Why the message cannot be handed over (a fragment missing, or one running past the buffer);
  // null when it is whole.
  const char* Fault() const;
  // Empties the assembly for the next message.
  void Clear();

 private:
  // Every byte from extent_ on is zero: Clear zeroes what the message wrote.
  std::array<unsigned char, kCapacity> buffer_{};
  std::bitset<kCapacity> written_;
  std::size_t extent_ = 0;
  bool overran_ = false;
};

}  // namespace cardble
