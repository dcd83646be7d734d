// The fuzzer's bytes read as a program: the structured targets take an operation byte, then the
// operation's own bytes. Reading past the end gives zeros, so every input is a whole program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cardble::fuzz {

using Bytes = std::vector<std::uint8_t>;

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool Empty() const { return offset_ >= size_; }
  std::uint8_t Byte() { return Empty() ? 0 : data_[offset_++]; }
  std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }
  // count bytes, zeros where the input has run out.
  Bytes Take(std::size_t count) {
    Bytes bytes(count, 0);
    for (std::uint8_t& byte : bytes) byte = Byte();
    return bytes;
  }
  Bytes Rest() { return Take(size_ - offset_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

}  // namespace cardble::fuzz
