#include "record/JournalScenario.h"

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "record/RecordingFile.h"
#include "record/SessionJournal.h"

namespace cardble::record {
namespace {

// The journal's records, one pass at a time.
class JournalPass {
 public:
  explicit JournalPass(const std::string& path) : in_(path, std::ios::binary) {}
  bool Opened() const { return in_.is_open(); }
  // The next whole record's fields, false at the end. The first line is the journal's mark.
  bool Next(std::vector<std::string>& fields) {
    std::string line;
    while (std::getline(in_, line)) {
      // A line that ends at the end of the file, not at a line feed, was cut off as it was
      // written: the host was killed then.
      if (in_.eof()) return false;
      if (number_++ == 0) continue;
      fields = JournalFields(line);
      return true;
    }
    return false;
  }
  std::size_t Number() const { return number_; }
  bool StartsAsJournal() {
    std::string first;
    return static_cast<bool>(std::getline(in_, first)) && first == kJournalFirstLine &&
           ++number_ > 0;
  }

 private:
  std::ifstream in_;
  std::size_t number_ = 0;
};

struct JournaledDevice {
  std::string head;
  std::string faults;
  std::vector<std::string> queues;  // their characteristics, by number
  bool scripted = false;
};

// What the whole journal says before any of the file is written.
struct JournalSummary {
  std::string head;
  std::map<std::size_t, JournaledDevice> devices;
  std::map<std::pair<std::size_t, std::string>, std::uint64_t> writes;  // device, key: how often
  std::vector<std::string> tail;                                        // the T record's fields
};

// The record's kinds and how many fields each has. No object with a destructor: this runs as the
// process ends too, after such objects may have gone.
std::size_t FieldsOf(const std::string& kind) {
  struct Kind {
    const char* name;
    std::size_t fields;
  };
  constexpr Kind kKinds[] = {{"S", 2}, {"D", 3}, {"F", 3}, {"Q", 4}, {"R", 4},
                             {"W", 3}, {"N", 7}, {"T", 4}, {"E", 2}};
  for (const Kind& known : kKinds)
    if (kind == known.name) return known.fields;
  return 0;
}

bool ReadNumber(const std::string& text, std::size_t& number) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  number = static_cast<std::size_t>(std::stoull(text));
  return true;
}

bool AboutDevice(const std::string& kind) {
  return kind == "D" || kind == "F" || kind == "Q" || kind == "R" || kind == "W" || kind == "N";
}

// Takes one record into the summary; false when it is none of the journal's.
bool Summarize(const std::vector<std::string>& f, JournalSummary& summary) {
  std::size_t count = 0;
  const bool host = f[0] == "H" && (f.size() == 2 || (f.size() == 3 && ReadNumber(f[2], count)));
  if (!host && (FieldsOf(f[0]) == 0 || f.size() != FieldsOf(f[0]))) return false;
  if (f[0] == "T" && !ReadNumber(f[1], count)) return false;
  if (f[0] == "S") summary.head = f[1];
  if (f[0] == "T") summary.tail = f;
  if (!AboutDevice(f[0])) return true;
  std::size_t device = 0;
  if (!ReadNumber(f[1], device)) return false;
  JournaledDevice& d = summary.devices[device];
  if (f[0] == "D") d.head = f[2];
  if (f[0] == "F") d.faults = f[2];
  if (f[0] == "W") ++summary.writes[{device, f[2]}];
  if (f[0] == "N") d.scripted = true;
  if (f[0] != "Q") return true;
  std::size_t queue = 0;
  if (!ReadNumber(f[2], queue) || queue != d.queues.size()) return false;
  d.queues.push_back(f[3]);
  return true;
}

std::optional<std::string> Summarize(const std::string& path, JournalSummary& summary) {
  JournalPass pass(path);
  if (!pass.Opened()) return "the journal " + path + " cannot be read";
  if (!pass.StartsAsJournal()) return path + " is no session journal";
  std::vector<std::string> f;
  while (pass.Next(f))
    if (!Summarize(f, summary))
      return "line " + std::to_string(pass.Number()) + " of the journal is no record of it";
  if (summary.head.empty()) return path + " holds no session";
  return std::nullopt;
}

// The text written through the writer in pieces of some size, until a piece cannot be.
class Out {
 public:
  explicit Out(const TextWriter& write) : write_(write) { buffered_.reserve(kPiece); }
  void Put(std::string_view text) {
    buffered_ += text;
    if (buffered_.size() >= kPiece) Flush();
  }
  // false when some of the text could not be written.
  bool Flush() {
    if (ok_ && !buffered_.empty()) ok_ = write_(buffered_);
    buffered_.clear();
    return ok_;
  }

 private:
  static constexpr std::size_t kPiece = 64 * 1024;
  const TextWriter& write_;
  std::string buffered_;
  bool ok_ = true;
};

// A list of items, each on a line of its own with an indent, joined by commas.
class Items {
 public:
  Items(Out& out, const char* indent) : out_(out), indent_(indent) {}
  void Add(std::string_view item) {
    out_.Put(first_ ? "\n" : ",\n");
    out_.Put(indent_);
    out_.Put(item);
    first_ = false;
  }

 private:
  Out& out_;
  const char* indent_;
  bool first_ = true;
};

// Calls each(fields) for every record of that kind (of that device, if given).
template <class Each>
bool EachRecord(const std::string& path, const char* kind, std::optional<std::size_t> device,
                Each&& each) {
  JournalPass pass(path);
  if (!pass.Opened() || !pass.StartsAsJournal()) return false;
  std::vector<std::string> f;
  const std::string deviceText = device ? std::to_string(*device) : "";
  while (pass.Next(f))
    if (f[0] == kind && (!device || f[1] == deviceText)) each(f);
  return true;
}

// count times the item (none when count is no number: the journal changed since it was checked).
void Repeated(Items& items, const std::string& item, const std::string& count) {
  std::size_t times = 0;
  if (!ReadNumber(count, times)) return;
  for (std::size_t i = 0; i < times; ++i) items.Add(item);
}

class ScenarioWriter {
 public:
  ScenarioWriter(const std::string& journal, const JournalSummary& summary, Out& out)
      : journal_(journal), summary_(summary), out_(out) {}

  bool Write() {
    out_.Put(summary_.head);
    out_.Put(",\n  \"devices\": [");
    Items devices(out_, "  ");
    for (const auto& [number, device] : summary_.devices) {
      devices.Add(device.head);
      if (!Reads(number, device) || !Script(number, device)) return false;
      out_.Put("\n  }");
    }
    out_.Put(" ],\n  \"host\": [");
    Items host(out_, "    ");
    if (!EachRecord(journal_, "H", std::nullopt,
                    [&](const auto& f) { Repeated(host, f[1], f.size() == 3 ? f[2] : "1"); }))
      return false;
    if (!summary_.tail.empty()) {
      Repeated(host, summary_.tail[2], summary_.tail[1]);
      if (!summary_.tail[3].empty()) host.Add(summary_.tail[3]);
    }
    out_.Put(" ],\n  \"expect\": [");
    Items expect(out_, "    ");
    if (!EachRecord(journal_, "E", std::nullopt, [&](const auto& f) { expect.Add(f[1]); }))
      return false;
    out_.Put(" ]\n}\n");
    return true;
  }

 private:
  bool Reads(std::size_t number, const JournaledDevice& device) {
    if (!device.queues.empty()) {
      out_.Put(",\n    \"reads\": {");
      Items queues(out_, "      ");
      for (std::size_t q = 0; q < device.queues.size(); ++q) {
        queues.Add(device.queues[q] + ": [");
        const std::string queue = std::to_string(q);
        bool first = true;
        if (!EachRecord(journal_, "R", number, [&](const auto& f) {
              if (f[2] != queue) return;
              out_.Put(first ? "" : ", ");
              out_.Put(f[3]);
              first = false;
            }))
          return false;
        out_.Put("]");
      }
      out_.Put(" }");
    }
    if (!device.faults.empty()) {
      out_.Put(",\n    \"faults\": [");
      out_.Put(device.faults);
      out_.Put(" ]");
    }
    return true;
  }

  // A notification after the device's only write of those bytes to that characteristic replays
  // as that write's answer, after the same pause, however long the replay's host took to get
  // there: it is written in the write's on_write entry. Every other entry at its time. A write's
  // answers are side by side in the journal, since each entry names the last write before it.
  bool Answers(std::size_t number, const std::vector<std::string>& f) const {
    if (f[3].empty() || f[6].empty()) return false;
    const auto found = summary_.writes.find({number, f[3]});
    return found != summary_.writes.end() && found->second == 1;
  }

  bool Script(std::size_t number, const JournaledDevice& device) {
    if (!device.scripted) return true;
    out_.Put(",\n    \"script\": [");
    Items entries(out_, "      ");
    if (!EachRecord(journal_, "N", number, [&](const auto& f) {
          if (!Answers(number, f)) entries.Add(f[5]);
        }))
      return false;
    std::string write;  // the on_write entry being written, by its write's number
    if (!EachRecord(journal_, "N", number, [&](const auto& f) {
          if (!Answers(number, f)) return;
          if (f[2] != write) {
            if (!write.empty()) out_.Put("] }");
            entries.Add("{ " + f[3] + ", \"then\": [");
            write = f[2];
          } else {
            out_.Put(", ");
          }
          out_.Put("{ " + f[6] + ", \"after_ms\": " + f[4] + " }");
        }))
      return false;
    if (!write.empty()) out_.Put("] }");
    out_.Put(" ]");
    return true;
  }

  const std::string& journal_;
  const JournalSummary& summary_;
  Out& out_;
};

}  // namespace

std::optional<std::string> WriteScenarioFromJournal(const std::string& journalPath,
                                                    const std::string& scenarioPath) {
  JournalSummary summary;
  if (auto failure = Summarize(journalPath, summary)) return failure;
  return ReplaceRecordingFile(scenarioPath,
                              [&](const TextWriter& write) -> std::optional<std::string> {
                                Out out(write);
                                if (!ScenarioWriter(journalPath, summary, out).Write())
                                  return "the journal " + journalPath + " could not be read again";
                                if (!out.Flush()) return std::string("a write failed");
                                return std::nullopt;
                              });
}

}  // namespace cardble::record
