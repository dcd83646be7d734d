#include "record/MarkLog.h"

namespace cardble::record {

void MarkLog::Arrived(const ValueAt& at, const unsigned char* bytes, std::size_t count,
                      std::uint32_t tick) {
  marks_.push_back(Mark{Kind::kArrived, bytes, nullptr, count, at, tick});
}

void MarkLog::Copied(const unsigned char* from, const unsigned char* to, std::size_t count) {
  marks_.push_back(Mark{Kind::kCopied, from, to, count, {}, 0});
}

void MarkLog::Forgotten(const unsigned char* at, std::size_t count) {
  Note(Kind::kForgotten, at, count);
}
void MarkLog::Framing(const unsigned char* at, std::size_t count) {
  Note(Kind::kFraming, at, count);
}
void MarkLog::Run(const unsigned char* pair, std::size_t count) { Note(Kind::kRun, pair, count); }
void MarkLog::Coded(const unsigned char* at, std::size_t count) { Note(Kind::kCoded, at, count); }

void MarkLog::Note(Kind kind, const unsigned char* at, std::size_t count) {
  marks_.push_back(Mark{kind, at, nullptr, count, {}, 0});
}

void MarkLog::ApplyTo(Redaction& redaction, SessionRecord& record) {
  std::size_t applied = 0;
  try {
    for (; applied < marks_.size(); ++applied) Apply(marks_[applied], redaction, record);
  } catch (...) {
    // Out of memory: those applied go, and so does the one that failed, as a mark applied as it
    // came would have.
    marks_.erase(marks_.begin(), marks_.begin() + static_cast<std::ptrdiff_t>(applied + 1));
    throw;
  }
  marks_.clear();
}

void MarkLog::Apply(const Mark& mark, Redaction& redaction, SessionRecord& record) {
  switch (mark.kind) {
    case Kind::kArrived:
      redaction.Arrived(record, mark.value, mark.at, mark.count, mark.tick);
      break;
    case Kind::kCopied:
      redaction.Copied(record, mark.at, mark.to, mark.count);
      break;
    case Kind::kForgotten:
      redaction.Forgotten(record, mark.at, mark.count);
      break;
    case Kind::kFraming:
      redaction.Framing(record, mark.at, mark.count);
      break;
    case Kind::kRun:
      redaction.Run(record, mark.at, mark.count);
      break;
    case Kind::kCoded:
      redaction.Coded(record, mark.at, mark.count);
      break;
  }
}

}  // namespace cardble::record
