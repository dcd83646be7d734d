// A characteristic value record (BTH_LE_GATT_CHARACTERISTIC_VALUE: DataSize, then the bytes) in
// storage of its own, aligned for DataSize. A record for capacity bytes is capacity + 8 bytes
// long: the 4-byte DataSize and 4 bytes to spare, the size the library hands the platform for a
// read. The platform answers "more data" only when a value does not fit that whole record, so a
// value up to 4 bytes longer than asked for still arrives (and is cut to the capacity).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gatt/BluetoothLeTypes.h"

namespace cardble {

class ValueRecord {
 public:
  static constexpr std::uint32_t kOverhead = 8;

  // Zeroed, with DataSize = capacity.
  explicit ValueRecord(std::uint32_t capacity)
      : words_((capacity + kOverhead + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0),
        size_(capacity + kOverhead) {
    Value()->DataSize = capacity;
  }

  BthLeGattCharacteristicValue* Value() {
    return reinterpret_cast<BthLeGattCharacteristicValue*>(words_.data());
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
  std::vector<std::uint64_t> words_;
  std::uint32_t size_;
};

}  // namespace cardble
