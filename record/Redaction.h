// Card data out of a recording, as the library's own readers describe it. The recorder parses no
// value: the platform's buffer of each value it writes down is remembered as that value's bytes,
// the library's copies of them (FramingObserver::Copied) are followed wherever they go, and the
// marks the readers make as they take bytes say which bytes are framing. Everything else of a
// value is replaced by a filler of the same length (docs/recording.md):
//  - a run-length coded stream, as the decoder went through it: each run's pair becomes 58 58, its
//    count stays, and every literal becomes 2a or 2b by its place in the stream, so that no two
//    literals side by side there are equal and the stream decodes alike (or fails alike);
//  - any other byte (plain card data, a response, bytes the library never took: a read's
//    surplus, a value it dropped, a pack it replaced) 2a and 2b alternating along its value, once
//    no buffer of the library holds the value's bytes any more, or once the value is settled
//    (the recorder settles a value half a second after it came, and every value at a close and at
//    the end), whichever comes first. A settled value's bytes are final: it goes to the journal.
// Marks never bring back a byte already replaced: where two marks disagree, the card data's wins.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "record/SessionRecord.h"

namespace cardble::record {

// Where a recorded value is: a notification in a device's script, or a value of one of its read
// queues.
struct ValueAt {
  int device = 0;
  bool notified = false;
  std::size_t queue = 0;  // reads only
  std::size_t index = 0;
  auto operator<=>(const ValueAt&) const = default;
};

// A map kept as a vector sorted by key: the redaction's maps hold a handful of entries at a time
// (the values whose bytes a buffer still holds, the places that hold them), which a search
// through a few contiguous entries finds faster than a tree, and a long session's values reuse
// its room instead of allocating a node each.
template <class Key, class Value>
class SortedEntries {
 public:
  using Entry = std::pair<Key, Value>;
  using iterator = typename std::vector<Entry>::iterator;
  using const_iterator = typename std::vector<Entry>::const_iterator;

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  // The first entry whose key is not below (lower) or is above (upper) key.
  iterator lower_bound(const Key& key) {
    return std::partition_point(begin(), end(), [&](const Entry& e) { return e.first < key; });
  }
  const_iterator upper_bound(const Key& key) const {
    return std::partition_point(begin(), end(), [&](const Entry& e) { return !(key < e.first); });
  }
  iterator upper_bound(const Key& key) {
    return begin() + (std::as_const(*this).upper_bound(key) - entries_.cbegin());
  }
  const_iterator find(const Key& key) const {
    const auto at =
        std::partition_point(begin(), end(), [&](const Entry& e) { return e.first < key; });
    return at != end() && at->first == key ? at : end();
  }
  iterator find(const Key& key) {
    return begin() + (std::as_const(*this).find(key) - entries_.cbegin());
  }
  std::size_t count(const Key& key) const { return find(key) != end() ? 1 : 0; }
  // The entry of key, made with value when there is none.
  iterator emplace(const Key& key, Value value) {
    iterator at = lower_bound(key);
    if (at != end() && at->first == key) return at;
    return entries_.insert(at, Entry{key, std::move(value)});
  }
  Value& operator[](const Key& key) { return emplace(key, Value{})->second; }
  iterator erase(iterator at) { return entries_.erase(at); }
  template <class Predicate>
  void erase_if(Predicate&& predicate) {
    std::erase_if(entries_, predicate);
  }

 private:
  std::vector<Entry> entries_;
};

class Redaction {
 public:
  static constexpr const char* kCommandCharacteristic = "0508e6f8-ad82-898f-f843-e3410cb60200";
  static constexpr unsigned char kRunFiller = 0x58;
  static constexpr unsigned char kLiteralFillers[2] = {0x2a, 0x2b};

  // The value `at` was written down from the count bytes at `bytes`, the platform's buffer, at
  // the platform's time `tick`.
  void Arrived(SessionRecord& record, const ValueAt& at, const unsigned char* bytes,
               std::size_t count, std::uint32_t tick = 0);

  // What the readers said (FramingObserver), applied to the record's values.
  void Copied(SessionRecord& record, const unsigned char* from, const unsigned char* to,
              std::size_t count);
  void Forgotten(SessionRecord& record, const unsigned char* at, std::size_t count);
  void Framing(SessionRecord& record, const unsigned char* at, std::size_t count);
  void Run(SessionRecord& record, const unsigned char* pair, std::size_t count);
  void Coded(SessionRecord& record, const unsigned char* at, std::size_t count);

  // Values whose bytes a buffer of the library may still hold: they may still be marked.
  std::size_t OpenValues() const { return open_.size(); }
  bool IsOpen(const ValueAt& at) const { return open_.count(at) != 0; }
  // Replaces what no mark has decided yet in the values that came before tick (all of them when
  // none is given), and forgets where their bytes are: no later mark touches them.
  void Settle(SessionRecord& record, std::optional<std::uint32_t> before = std::nullopt);

  // The bytes a command is written down as: a filler of its length, the same for the same
  // command and, for the first 190 distinct ones, different for different commands (their last
  // byte tells them apart), so that the device's answers to each stay tied to it.
  Bytes RedactedCommand(const Bytes& command);

 private:
  enum class Role : unsigned char { kUnmarked, kFraming, kReplaced };
  struct Marks {
    std::vector<Role> roles;  // per byte of the value
    int regions = 0;          // places in memory that hold its bytes
    std::uint32_t arrived = 0;
  };
  // count bytes from some address on are the value's bytes from offset on.
  struct Region {
    std::size_t count;
    ValueAt value;
    std::size_t offset;
  };
  // A stretch of memory traced to its value: address, count, value, offset.
  struct Piece {
    std::uintptr_t address;
    std::size_t count;
    ValueAt value;
    std::size_t offset;
  };

  static std::size_t UnmarkedFrom(const Role* roles, std::size_t from, std::size_t count);
  static std::size_t MarkedFrom(const Role* roles, std::size_t from, std::size_t count);
  // The pieces into `pieces` (emptied first).
  void Resolve(const unsigned char* at, std::size_t count, std::vector<Piece>& pieces) const;
  // The value's marks, in a role array left by a retired value when there is one: in a long
  // session values come and go by the thousand, and their role arrays are reused rather than
  // allocated for each.
  void Open(const ValueAt& at, std::size_t count, std::uint32_t tick);
  void Place(const Piece& piece);
  // Drops what memory from address on for count bytes was known to hold; retires the values
  // left in no place.
  void Unplace(SessionRecord& record, std::uintptr_t address, std::size_t count);
  void Retire(SessionRecord& record, const ValueAt& value);
  // Calls mark(bytes of the value, roles, offset in it, address) for every byte traced.
  template <class Mark>
  void EachByte(SessionRecord& record, const unsigned char* at, std::size_t count, Mark&& mark);

  SortedEntries<std::uintptr_t, Region> regions_;  // by address; never overlapping
  SortedEntries<ValueAt, Marks> open_;
  std::vector<std::vector<Role>> spareRoles_;
  // Working lists, kept for their capacity: Copied's pieces, EachByte's, Unplace's cut regions
  // and values touched, Settle's values.
  std::vector<Piece> copiedPieces_;
  std::vector<Piece> markedPieces_;
  std::vector<Piece> keptPieces_;
  std::vector<ValueAt> touched_;
  std::vector<ValueAt> settled_;
  std::vector<std::pair<Bytes, Bytes>> commands_;  // each distinct command and its filler
};

// The record's bytes of a value (one not yet journaled).
Bytes& ValueBytes(SessionRecord& record, const ValueAt& at);

}  // namespace cardble::record
