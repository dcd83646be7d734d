// A characteristic value record (BTH_LE_GATT_CHARACTERISTIC_VALUE: DataSize, then the bytes) in
// storage of its own, aligned for DataSize. A record for capacity bytes is capacity + 8 bytes
// long: the 4-byte DataSize and 4 bytes to spare, the size the library hands the platform for a
// read. The platform answers "more data" only when a value does not fit that whole record, so a
// value up to 4 bytes longer than asked for still arrives (and is cut to the capacity). Up to a
// whole block and a little more the record lives in itself, so that the reads and writes of the
// readers' hot paths allocate nothing; beyond (a host may ask for more) on the heap.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "seam/BluetoothLeTypes.h"

namespace cardble {

class ValueRecord {
 public:
  static constexpr std::uint32_t kOverhead = 8;

  // Zeroed, with DataSize = capacity.
  explicit ValueRecord(std::uint32_t capacity) : size_(capacity + kOverhead) {
    const std::size_t words = (size_ + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);
    if (words > local_.size()) {
      heap_.assign(words, 0);
      words_ = heap_.data();
    } else {
      std::fill_n(local_.data(), words, 0);
      words_ = local_.data();
    }
    Value()->DataSize = capacity;
  }
  ValueRecord(const ValueRecord&) = delete;
  ValueRecord& operator=(const ValueRecord&) = delete;

  BthLeGattCharacteristicValue* Value() {
    return reinterpret_cast<BthLeGattCharacteristicValue*>(words_);
  }
  // The record's length in bytes: capacity + 8.
  std::uint32_t Size() const { return size_; }

  // DataSize = length, then the bytes; length is at most the capacity.
  BthLeGattCharacteristicValue* Fill(const unsigned char* bytes, std::uint32_t length) {
    BthLeGattCharacteristicValue* value = Value();
    value->DataSize = length;
    if (length > 0) std::copy(bytes, bytes + length, value->Data);
    return value;
  }

 private:
  static constexpr std::uint32_t kLocalCapacity = 520;  // a 512-byte block and a little more
  std::array<std::uint64_t, (kLocalCapacity + kOverhead) / sizeof(std::uint64_t)> local_;
  std::vector<std::uint64_t> heap_;
  std::uint64_t* words_ = nullptr;
  std::uint32_t size_;
};

}  // namespace cardble
