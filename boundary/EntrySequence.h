// The shape of the library's two maps (DeviceRegistry, DeviceInstanceMap): entries in the order
// they were added, never merged (one key may occur twice), searched from the oldest, emptied as a
// whole. Kept in a deque, so that an entry stays where it is while others are appended: the names
// the registry hands to the host must stay valid until the next enumeration.
//
// Unlocked: the exports that change the maps are called from one thread at a time.
#pragma once

#include <deque>
#include <utility>

namespace cardble {

template <typename Entry>
class EntrySequence {
 public:
  // Read-only view, oldest first.
  const std::deque<Entry>& Entries() const { return entries_; }
  void Clear() { entries_.clear(); }

 protected:
  // Appends without looking for an entry of the same key; the entry stays where it is until the
  // next Clear.
  const Entry& Append(Entry entry) {
    entries_.push_back(std::move(entry));
    return entries_.back();
  }
  // The oldest entry that matches; null for none.
  template <typename Match>
  const Entry* FindFirst(Match matches) const {
    for (const Entry& entry : entries_)
      if (matches(entry)) return &entry;
    return nullptr;
  }

 private:
  std::deque<Entry> entries_;
};

}  // namespace cardble
