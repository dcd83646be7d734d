// The message that a TorvexC reader pushes as numbered fragments on Char0201Uuid. The fragment
// with sequence number s carries the message bytes from s * 19 on, so fragments may arrive in any
// order and a repeated one lands on its own place again. The message is as long as the furthest
// byte any of its fragments wrote; places no fragment wrote read as zero, never as an earlier
// message's bytes.
//
// Threads: each TorvexC connection has its own assembly, used only by its FragmentHandler on the
// platform's notification thread, one notification at a time; it has no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace cardble {

class FragmentAssembly {
 public:
  static constexpr std::size_t kCapacity = 4096;
  static constexpr std::size_t kStride = 19;

  // Copies payload to sequence * kStride. A payload that would end beyond kCapacity is dropped
  // whole: no byte is written past the buffer, and a fragment cut to fit would pass for a
  // complete one. The other fragments of the message are kept.
  void Place(std::uint8_t sequence, const unsigned char* payload, std::size_t length);

  // The message so far: the bytes from 0 up to the furthest byte a fragment wrote.
  const unsigned char* Data() const { return buffer_.data(); }
  std::size_t Length() const { return extent_; }
  // Empties the assembly for the next message.
  void Clear();

 private:
  // Every byte from extent_ on is zero: Clear zeroes what the message wrote.
  std::array<unsigned char, kCapacity> buffer_{};
  std::size_t extent_ = 0;
};

}  // namespace cardble
