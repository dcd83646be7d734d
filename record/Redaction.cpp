#include "record/Redaction.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace cardble::record {
namespace {

constexpr unsigned char kFirstCommandMark = 0x40;
constexpr std::size_t kCommandMarks = 190;
// A session's values are never more than a few open at once: that many spare role arrays serve.
constexpr std::size_t kSpareRoles = 64;

std::uintptr_t AddressOf(const unsigned char* at) { return reinterpret_cast<std::uintptr_t>(at); }

// The filler of a byte replaced where it stands: alternating along whatever it is counted in.
unsigned char Filler(std::uintptr_t place) { return Redaction::kLiteralFillers[place % 2]; }

// count bytes at `at`, the first of them at `place` in what they are counted in, as Filler makes
// them.
void FillAlternating(unsigned char* at, std::size_t count, std::size_t place) {
  static constexpr std::size_t kPattern = 64;
  static const auto pattern = [] {
    std::array<unsigned char, kPattern + 1> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = Filler(i);
    return bytes;
  }();
  const unsigned char* from = pattern.data() + place % 2;
  for (std::size_t done = 0; done < count; done += kPattern)
    std::memcpy(at + done, from, std::min(kPattern, count - done));
}

}  // namespace

// The first role from `from` on that is kUnmarked; the first that is not, eight at a time while
// they all are (a payload's stretch is long, a framing's short).
std::size_t Redaction::UnmarkedFrom(const Role* roles, std::size_t from, std::size_t count) {
  while (from < count && roles[from] != Role::kUnmarked) ++from;
  return from;
}

std::size_t Redaction::MarkedFrom(const Role* roles, std::size_t from, std::size_t count) {
  static_assert(static_cast<int>(Role::kUnmarked) == 0 && sizeof(Role) == 1);
  while (from + 8 <= count) {
    std::uint64_t word = 0;
    std::memcpy(&word, roles + from, sizeof word);
    if (word != 0) break;
    from += 8;
  }
  while (from < count && roles[from] == Role::kUnmarked) ++from;
  return from;
}

Bytes& ValueBytes(SessionRecord& record, const ValueAt& at) {
  RecordedDevice& device = record.devices[static_cast<std::size_t>(at.device)];
  if (at.notified) return device.script[at.index - device.journaled].value;
  ReadQueue& queue = device.reads[at.queue];
  return queue.values[at.index - queue.journaled];
}

void Redaction::Open(const ValueAt& at, std::size_t count, std::uint32_t tick) {
  Marks marks{{}, 0, tick};
  if (!spareRoles_.empty()) {
    marks.roles.swap(spareRoles_.back());
    spareRoles_.pop_back();
  }
  marks.roles.assign(count, Role::kUnmarked);
  const auto entry = open_.emplace(at, Marks{});
  std::swap(entry->second, marks);
  // An earlier value of that place (there is none) leaves its array.
  if (marks.roles.capacity() > 0) spareRoles_.push_back(std::move(marks.roles));
}

void Redaction::Arrived(SessionRecord& record, const ValueAt& at, const unsigned char* bytes,
                        std::size_t count, std::uint32_t tick) {
  Open(at, count, tick);
  if (count == 0 || bytes == nullptr) {
    Retire(record, at);
    return;
  }
  Unplace(record, AddressOf(bytes), count);
  Place(Piece{AddressOf(bytes), count, at, 0});
}

void Redaction::Copied(SessionRecord& record, const unsigned char* from, const unsigned char* to,
                       std::size_t count) {
  if (count == 0) return;
  std::vector<Piece>& pieces = copiedPieces_;
  Resolve(from, count, pieces);
  // Held while the destination is cleared, so that a value copied onto its own place stays open.
  for (const Piece& piece : pieces) ++open_[piece.value].regions;
  Unplace(record, AddressOf(to), count);
  for (Piece& piece : pieces) {
    piece.address = piece.address - AddressOf(from) + AddressOf(to);
    Place(piece);
    --open_[piece.value].regions;
  }
}

void Redaction::Forgotten(SessionRecord& record, const unsigned char* at, std::size_t count) {
  if (count > 0) Unplace(record, AddressOf(at), count);
}

void Redaction::Framing(SessionRecord& record, const unsigned char* at, std::size_t count) {
  EachByte(record, at, count, [](Bytes&, Role& role, std::size_t, std::uintptr_t) {
    if (role == Role::kUnmarked) role = Role::kFraming;
  });
}

void Redaction::Run(SessionRecord& record, const unsigned char* pair, std::size_t count) {
  EachByte(record, pair, std::min<std::size_t>(count, 2),
           [](Bytes& bytes, Role& role, std::size_t offset, std::uintptr_t) {
             bytes[offset] = kRunFiller;
             role = Role::kReplaced;
           });
  if (count > 2) Framing(record, pair + 2, 1);
}

// Literals are filled by their address: side by side in the stream is side by side in memory.
void Redaction::Coded(SessionRecord& record, const unsigned char* at, std::size_t count) {
  EachByte(record, at, count,
           [](Bytes& bytes, Role& role, std::size_t offset, std::uintptr_t address) {
             if (role != Role::kUnmarked) return;
             bytes[offset] = Filler(address);
             role = Role::kReplaced;
           });
}

void Redaction::Settle(SessionRecord& record, std::optional<std::uint32_t> before) {
  auto settles = [&](const Marks& marks) {
    return !before || static_cast<std::int32_t>(*before - marks.arrived) > 0;
  };
  regions_.erase_if([&](const auto& region) {
    const auto marks = open_.find(region.second.value);
    return marks != open_.end() && settles(marks->second);
  });
  settled_.clear();
  for (const auto& [at, marks] : open_)
    if (settles(marks)) settled_.push_back(at);
  for (const ValueAt& at : settled_) Retire(record, at);
}

void Redaction::Resolve(const unsigned char* at, std::size_t count,
                        std::vector<Piece>& pieces) const {
  pieces.clear();
  const std::uintptr_t begin = AddressOf(at);
  const std::uintptr_t end = begin + count;
  auto region = regions_.upper_bound(begin);
  if (region != regions_.begin()) --region;
  for (; region != regions_.end() && region->first < end; ++region) {
    const std::uintptr_t from = std::max(begin, region->first);
    const std::uintptr_t to = std::min(end, region->first + region->second.count);
    if (from >= to) continue;
    pieces.push_back(Piece{from, to - from, region->second.value,
                           region->second.offset + (from - region->first)});
  }
}

void Redaction::Place(const Piece& piece) {
  const Region region{piece.count, piece.value, piece.offset};
  regions_.emplace(piece.address, region)->second = region;
  ++open_[piece.value].regions;
}

void Redaction::Unplace(SessionRecord& record, std::uintptr_t address, std::size_t count) {
  const std::uintptr_t end = address + count;
  std::vector<Piece>& kept = keptPieces_;  // the parts of cut regions outside the stretch
  std::vector<ValueAt>& touched = touched_;
  kept.clear();
  touched.clear();
  auto region = regions_.upper_bound(address);
  if (region != regions_.begin()) --region;
  while (region != regions_.end() && region->first < end) {
    const std::uintptr_t start = region->first;
    const Region cut = region->second;
    if (start + cut.count <= address) {
      ++region;
      continue;
    }
    if (start < address) kept.push_back(Piece{start, address - start, cut.value, cut.offset});
    if (start + cut.count > end)
      kept.push_back(Piece{end, start + cut.count - end, cut.value, cut.offset + (end - start)});
    --open_[cut.value].regions;
    touched.push_back(cut.value);
    region = regions_.erase(region);
  }
  for (const Piece& piece : kept) Place(piece);
  for (const ValueAt& value : touched) {
    const auto marks = open_.find(value);
    if (marks != open_.end() && marks->second.regions == 0) Retire(record, value);
  }
}

// No buffer holds the value's bytes any more: no mark can come for it.
void Redaction::Retire(SessionRecord& record, const ValueAt& value) {
  const auto marks = open_.find(value);
  if (marks == open_.end()) return;
  Bytes& bytes = ValueBytes(record, value);
  const std::size_t count = std::min(bytes.size(), marks->second.roles.size());
  const Role* const roles = marks->second.roles.data();
  // By stretches of unmarked bytes, looked for a word at a time: a 512-byte block's payload is one
  // stretch, filled by a few copies.
  for (std::size_t from = UnmarkedFrom(roles, 0, count); from < count;) {
    const std::size_t to = MarkedFrom(roles, from, count);
    FillAlternating(bytes.data() + from, to - from, from);
    from = UnmarkedFrom(roles, to, count);
  }
  if (spareRoles_.size() < kSpareRoles) spareRoles_.push_back(std::move(marks->second.roles));
  open_.erase(marks);
}

template <class Mark>
void Redaction::EachByte(SessionRecord& record, const unsigned char* at, std::size_t count,
                         Mark&& mark) {
  Resolve(at, count, markedPieces_);
  for (const Piece& piece : markedPieces_) {
    Marks& marks = open_[piece.value];
    Bytes& bytes = ValueBytes(record, piece.value);
    for (std::size_t i = 0; i < piece.count; ++i) {
      const std::size_t offset = piece.offset + i;
      if (offset < bytes.size() && offset < marks.roles.size())
        mark(bytes, marks.roles[offset], offset, piece.address + i);
    }
  }
}

Bytes Redaction::RedactedCommand(const Bytes& command) {
  const auto known = std::find_if(commands_.begin(), commands_.end(),
                                  [&](const auto& entry) { return entry.first == command; });
  if (known != commands_.end()) return known->second;
  Bytes redacted = command;
  for (std::size_t i = 0; i < redacted.size(); ++i) redacted[i] = Filler(i);
  if (!redacted.empty())
    redacted.back() =
        static_cast<unsigned char>(kFirstCommandMark + commands_.size() % kCommandMarks);
  commands_.emplace_back(command, redacted);
  return redacted;
}

}  // namespace cardble::record
