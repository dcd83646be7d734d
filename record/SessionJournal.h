// The journal of a session being recorded: FILE.journal beside the recording FILE, a text file of
// records appended as the session goes and synced in batches, from which the recording is put
// together at each close and at the end (JournalScenario.h), and which a host that was killed
// leaves behind for `cardble recording FILE.journal` to turn into the recording.
//
// One record a line, its fields apart by tabs, the first field its kind:
//   cardble-journal 1                     the first line, always
//   S <text>                              the file's opening (SessionHeadText); the last one counts
//   D <device> <text>                     a device's opening (DeviceHeadText); the last one counts
//   F <device> <text>                     a device's fault items (FaultItemsText); the last counts
//   Q <device> <queue> <uuid>             a read queue of the device, numbered from 0
//   R <device> <queue> <hex>              a value read, in the queue's order
//   W <device> <key>                      a write the device accepted (WriteKeyText)
//   N <device> <write> <key> <after> <timed> <notify>
//                                         a script entry: the number of the device's last write
//                                         before it (0: none), that write's key, how long after
//                                         it the entry came, the entry at its time (TimedText) and
//                                         its notification alone (NotifyText; empty: no
//                                         notification)
//   H <text> [<count>]                    a line of the host's list (count times), in order
//   T <count> <wait> <pause>              the host list's last lines, for a session that did not
//                                         end with a close: count times the wait, then the pause
//                                         (each empty: none); the last one counts
//   E <text>                              an expected event, in order
// The texts are the pieces of ScenarioParts.h, whose strings escape every byte below 0x20: a tab
// is never in a text, and a text's own line feeds are written as 1e (record separator). A last
// line with no line feed after it (the host was killed while it was written) is no record.
//
// The file is made as the recording is (RecordingFile.h): 0600, never through a link, never onto
// anything but a regular file.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cardble::record {

constexpr const char* kJournalFirstLine = "cardble-journal 1";
constexpr const char* kJournalSuffix = ".journal";
constexpr char kJournalLineFeed = '\x1e';

// Takes back the line being appended to a batch when an exception (out of memory) cuts it short:
// a batch holds whole lines only.
class WholeLine {
 public:
  explicit WholeLine(std::string& out)
      : out_(out), from_(out.size()), exceptions_(std::uncaught_exceptions()) {}
  ~WholeLine() {
    if (std::uncaught_exceptions() > exceptions_) out_.resize(from_);
  }
  WholeLine(const WholeLine&) = delete;
  WholeLine& operator=(const WholeLine&) = delete;

 private:
  std::string& out_;
  std::size_t from_;
  int exceptions_;
};

// The fields of a record as one line of the journal, its line feed included.
std::string JournalLine(const std::vector<std::string_view>& fields);
// The same line appended to out.
void AppendJournalLine(std::string& out, std::span<const std::string_view> fields);
// A line's fields (without its line feed), the texts' line feeds back.
std::vector<std::string> JournalFields(std::string_view line);

class SessionJournal {
 public:
  SessionJournal() = default;
  ~SessionJournal();
  SessionJournal(const SessionJournal&) = delete;
  SessionJournal& operator=(const SessionJournal&) = delete;

  // Creates the journal at path (replacing one an earlier session left there) with its first
  // line; nullopt once done, else why it could not be.
  std::optional<std::string> Create(const std::string& path);
  // Appends the lines and, when `sync`, makes them and those before reach the disk; nullopt once
  // done, else why not.
  std::optional<std::string> Append(std::string_view lines, bool sync = true);
  // Makes what was appended reach the disk. It may run beside an Append, never beside Remove.
  std::optional<std::string> Sync();
  // Closes and removes the journal (its recording has been written whole).
  void Remove();
  bool IsOpen() const;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
#if defined(_WIN32)
  void* file_ = nullptr;
#else
  int file_ = -1;
#endif
};

}  // namespace cardble::record
