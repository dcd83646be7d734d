// The values' arrivals and the readers' marks (FramingObserver), written down in the order they
// came and applied to the redaction later, in that order, by whoever journals next (the journal's
// thread, a close, the end): the threads that hand values over and take them only note a mark,
// and the bookkeeping of which bytes are framing and which are card data runs off them. The
// redaction's state follows from the marks' order alone, so applying them later gives the same
// values as applying each as it came. A mark is an address and a count, never a read of that
// memory: the buffer it names may be gone by the time the mark is applied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "record/Redaction.h"
#include "record/SessionRecord.h"

namespace cardble::record {

class MarkLog {
 public:
  void Arrived(const ValueAt& at, const unsigned char* bytes, std::size_t count,
               std::uint32_t tick);
  void Copied(const unsigned char* from, const unsigned char* to, std::size_t count);
  void Forgotten(const unsigned char* at, std::size_t count);
  void Framing(const unsigned char* at, std::size_t count);
  void Run(const unsigned char* pair, std::size_t count);
  void Coded(const unsigned char* at, std::size_t count);

  // Room for count marks: noting them allocates nothing, so that a mark made inside the readers
  // cannot fail.
  void Reserve(std::size_t count) { marks_.reserve(count); }
  // Room for one more at least: an arrival noted after it cannot fail, and so the value it is
  // the mark of is never left in the record without it.
  void MakeRoom() {
    if (marks_.size() == marks_.capacity()) marks_.reserve(2 * marks_.size() + 1);
  }
  std::size_t Size() const { return marks_.size(); }
  // Applies every mark noted to the redaction of the record's values, in order, and empties the
  // log (keeping its room: a long session's marks allocate nothing once it has grown).
  void ApplyTo(Redaction& redaction, SessionRecord& record);

 private:
  enum class Kind : unsigned char { kArrived, kCopied, kForgotten, kFraming, kRun, kCoded };
  struct Mark {
    Kind kind;
    const unsigned char* at;  // copied: from
    const unsigned char* to;  // copied only
    std::size_t count;
    ValueAt value;  // arrived only
    std::uint32_t tick;
  };
  void Note(Kind kind, const unsigned char* at, std::size_t count);
  static void Apply(const Mark& mark, Redaction& redaction, SessionRecord& record);

  std::vector<Mark> marks_;
};

}  // namespace cardble::record
