#include "gatt/RawDataStore.h"

#include <deque>
#include <string>

#include "base/HexText.h"
#include "base/LibraryMutex.h"
#include "seam/NoThrow.h"

// The host sees the store as one opaque pointer; the connection's field offsets depend on it.
static_assert(sizeof(RawDataStore) == sizeof(void*));

struct RawDataStore::Entries {
  mutable cardble::LibraryMutex lock;
  std::deque<std::string> texts;  // oldest first
};

RawDataStore::RawDataStore() : entries_(new Entries) {}

RawDataStore::~RawDataStore() { delete entries_; }

void RawDataStore::Append(const unsigned char* bytes, std::uint32_t length) noexcept {
  cardble::RunContained([&] {
    // Encoded before locking, so other threads wait only for the queue change, and a failed
    // allocation here leaves the queue untouched.
    std::string text = bytes != nullptr ? cardble::BytesToHex(bytes, length) : std::string();
    std::lock_guard hold(entries_->lock);
    while (entries_->texts.size() >= static_cast<std::size_t>(kCapacity))
      entries_->texts.pop_front();
    entries_->texts.push_back(std::move(text));
  });
}

std::int32_t RawDataStore::TakeOldest(unsigned char* buffer, std::int32_t capacity,
                                      std::int32_t* needed) {
  std::lock_guard hold(entries_->lock);
  if (entries_->texts.empty()) return 0;
  const std::string& oldest = entries_->texts.front();
  const std::int32_t count = cardble::HexToBytes(buffer, capacity, oldest);
  // A 5-byte message is 10 characters: with capacity 4, *needed becomes 5, the answer is 0 and the
  // message stays queued for another call.
  if (count < 0) {
    const auto length = static_cast<std::int32_t>(oldest.size() / 2);
    if (needed != nullptr && length > capacity) *needed = length;
    return 0;
  }
  entries_->texts.pop_front();
  return count;
}

void RawDataStore::Clear() {
  std::lock_guard hold(entries_->lock);
  entries_->texts.clear();
}

// A snapshot: another thread may change the queue once the lock is released.
bool RawDataStore::Empty() const {
  std::lock_guard hold(entries_->lock);
  return entries_->texts.empty();
}

int RawDataStore::Size() const {
  std::lock_guard hold(entries_->lock);
  return static_cast<int>(entries_->texts.size());
}
