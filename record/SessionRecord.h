// A recorded session in the shape of a scenario of the simulated reader world: the devices as the
// stack described them (with the values they answered to reads, the platform errors they gave and
// the notifications they sent at their times), the host's steps with the pauses between them, and
// the events the library handed the host. The recorder holds the devices' descriptions, and of
// their values only those not yet in the journal (SessionJournal.h); steps and events go to the
// journal as they come.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cardble::record {

using Bytes = std::vector<unsigned char>;

struct RecordedCharacteristic {
  std::string uuid;
  bool readable = false;
  bool writable = false;
  bool notifiable = false;
  bool indicatable = false;
  std::optional<bool> clientConfiguration;  // unknown until the descriptors were listed
};

struct RecordedService {
  std::string uuid;
  std::vector<RecordedCharacteristic> characteristics;
};

// count calls in a row that gave the same answer.
struct AnswerRun {
  std::uint32_t answer = 0;
  std::uint64_t count = 0;
};

// The answers one operation gave, call by call (0: answered normally), as runs: a session's
// thousands of normal reads between two errors are one run.
struct AnswerSequence {
  std::string operation;
  std::string characteristic;  // empty: not about one characteristic
  std::vector<AnswerRun> runs;
};

struct ReadQueue {
  std::string characteristic;
  std::vector<Bytes> values;  // those not yet journaled
  std::size_t journaled = 0;  // values before these
};

// A write the device accepted, as a notification after it refers to it.
struct RecordedWrite {
  std::uint64_t number = 0;  // among the device's writes, from 1
  std::uint32_t tick = 0;
  std::string key;  // WriteKeyText
  std::size_t references = 0;
  std::vector<RecordedWrite*>* spares = nullptr;  // where it goes once nothing refers to it
};

// A reference to a write, counted by hand: every reference is made and dropped under the
// recorder's lock, and a write nothing refers to any more goes back to its spares, to be filled in
// again by a later write (its key's buffer kept), so that a session's writes allocate nothing each.
class WriteRef {
 public:
  WriteRef() = default;
  WriteRef(std::nullptr_t) {}  // NOLINT: no write, as a null pointer
  explicit WriteRef(RecordedWrite* write) : write_(write) { Hold(); }
  WriteRef(const WriteRef& other) : write_(other.write_) { Hold(); }
  WriteRef(WriteRef&& other) noexcept : write_(other.write_) { other.write_ = nullptr; }
  WriteRef& operator=(WriteRef other) noexcept {
    std::swap(write_, other.write_);
    return *this;
  }
  ~WriteRef() {
    if (write_ != nullptr && --write_->references == 0 && write_->spares != nullptr)
      write_->spares->push_back(write_);
  }
  const RecordedWrite* get() const { return write_; }
  const RecordedWrite* operator->() const { return write_; }

 private:
  void Hold() {
    if (write_ != nullptr) ++write_->references;
  }
  RecordedWrite* write_ = nullptr;
};

struct TimedNotification {
  std::uint32_t atMs = 0;
  // Empty: the device went away. Else the text of a characteristic that lives as long as the
  // recorder (a registration's): a session's million notifications copy no name.
  std::string_view characteristic;
  Bytes value;
  std::uint32_t tick = 0;  // the platform's time when it came
  bool back = false;       // with no characteristic: the device came back (else it went away)
  WriteRef after;          // the device's last write before it, if any
};

struct RecordedDevice {
  std::wstring instanceId;
  std::optional<std::string> friendlyName;
  std::vector<RecordedService> services;
  std::vector<ReadQueue> reads;
  std::vector<AnswerSequence> faults;
  std::vector<TimedNotification> script;  // the entries not yet journaled
  std::size_t journaled = 0;              // script entries before these
  WriteRef lastWrite;
  std::uint64_t writes = 0;
  bool disconnected = false;
};

// A host step, written after the waits for the events handed to the host since its previous step
// and the pause it took after the last of them.
struct RecordedStep {
  enum class Kind { kEnumerate, kSetGlobalFlag, kOpen, kSend, kReceive, kClose };
  explicit RecordedStep(Kind what) : kind(what) {}
  Kind kind;
  std::string name;         // open
  Bytes bytes;              // send: with the host's leading byte
  std::int32_t number = 0;  // receive: the capacity; set_global_flag: the value
  int connection = 0;       // send, receive, close: the number of its open step; 0: not named
};

// An event the library handed the host, as the tool prints it.
struct RecordedEvent {
  enum class Kind { kEnumerated, kOpened, kData, kListener, kReceive, kDisconnect };
  explicit RecordedEvent(Kind what, std::string words = {}, std::int32_t value = 0)
      : kind(what), text(std::move(words)), number(value) {}
  Kind kind;
  std::string text;         // opened, disconnect: the name; listener: the text
  std::int32_t number = 0;  // enumerated: count; listener: code; receive: result
  bool ok = false;          // opened
  // Data, receive: the bytes handed to the host, for as long as the event is being written down.
  std::span<const unsigned char> bytes;
  // Their count, when bytes was left empty: card data that a redacted recording does not keep.
  std::optional<std::size_t> withheld;
  bool cardData = false;  // data, receive: bytes that a redacted recording does not keep
  int connection = 0;     // the number of its connection's open step; 0: not named
};

struct SessionRecord {
  std::vector<RecordedDevice> devices;
  bool autoReceive = false;  // the host received from inside its data callback
  bool redacted = true;
  std::optional<std::string> timeScale;  // the clock the session ran on, when it was not 1
};

}  // namespace cardble::record
