// A small thread-safe queue of received messages, oldest first, bounded at 256 entries, each kept
// as its lowercase hex text. Every connection has one as a base; the block readers keep a second
// one for responses.
//
// The connection object's layout is shared with hosts built by other compilers, so the store is
// exactly one pointer wide there; its entries and lock live behind that pointer.
#pragma once

#include <cstdint>

class RawDataStore {
 public:
  static constexpr int kCapacity = 256;

  RawDataStore();
  ~RawDataStore();
  RawDataStore(const RawDataStore&) = delete;
  RawDataStore& operator=(const RawDataStore&) = delete;

  // Adds one entry, dropping the oldest ones beyond the bound. An entry that cannot be allocated
  // is not added: the readers append from the platform's notification thread, where nothing may
  // be thrown.
  void Append(const unsigned char* bytes, std::uint32_t length) noexcept;
  // Moves the oldest entry into buffer and returns its length; 0 when the store is empty. An entry
  // longer than capacity, or one that is not hex, stays in the store and the result is 0; nothing
  // is written past capacity. For an entry that stays for want of room, *needed (when given) is
  // set to its length.
  std::int32_t TakeOldest(unsigned char* buffer, std::int32_t capacity,
                          std::int32_t* needed = nullptr);
  void Clear();
  bool Empty() const;
  int Size() const;

 private:
  struct Entries;
  Entries* entries_;
};
