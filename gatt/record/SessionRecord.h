// What a recorded session holds, in the shape of a scenario of the simulated reader world: the
// devices as the stack described them (with the values they answered to reads, the platform
// errors they gave and the notifications they sent at their times), the host's steps with the
// pauses between them, and the events the library handed the host. ScenarioText() writes it in
// the scenario format that `cardble run` replays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

// The answers one operation gave, call by call (0: answered normally).
struct AnswerSequence {
  std::string operation;
  std::string characteristic;  // empty: not about one characteristic
  std::vector<std::uint32_t> answers;
};

struct ReadQueue {
  std::string characteristic;
  std::vector<Bytes> values;
};

struct TimedNotification {
  std::uint32_t atMs = 0;
  std::string characteristic;  // empty: the device went away
  Bytes value;
  std::uint32_t tick = 0;   // the platform's time when it came
  std::uint64_t order = 0;  // among the device's writes and notifications
  bool back = false;        // with no characteristic: the device came back (else it went away)
};

// A write the device accepted.
struct RecordedWrite {
  std::uint32_t tick = 0;
  std::uint64_t order = 0;
  std::string characteristic;
  Bytes value;
};

struct RecordedDevice {
  std::wstring instanceId;
  std::optional<std::string> friendlyName;
  std::vector<RecordedService> services;
  std::vector<ReadQueue> reads;
  std::vector<AnswerSequence> faults;
  std::vector<TimedNotification> script;
  std::vector<RecordedWrite> writes;
  bool disconnected = false;
};

// The events handed to the host between two of its steps, as indexes into the events: the
// replay takes the later step only once the last of them has been handed over.
struct AwaitedEvents {
  std::size_t first = 0;
  std::size_t last = 0;
};

// A host step. The host took it after the events awaited (those handed to it since its previous
// step, if any) and a pause of waitBeforeMs after the last of them or that step.
struct RecordedStep {
  enum class Kind { kEnumerate, kSetGlobalFlag, kOpen, kSend, kReceive, kClose };
  explicit RecordedStep(Kind what) : kind(what) {}
  Kind kind;
  std::uint32_t waitBeforeMs = 0;
  std::optional<AwaitedEvents> awaited;
  std::string name;         // open
  Bytes bytes;              // send: with the host's leading byte
  std::int32_t number = 0;  // receive: the capacity; set_global_flag: the value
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
  Bytes bytes;              // data, receive
  bool cardData = false;    // data, receive: bytes that a redacted recording does not keep
  std::uint32_t tick = 0;   // the platform's time when it was handed over
};

struct SessionRecord {
  std::vector<RecordedDevice> devices;
  std::vector<RecordedStep> steps;
  std::vector<RecordedEvent> events;
  bool autoReceive = false;  // the host received from inside its data callback
  bool redacted = true;
  std::optional<std::string> timeScale;  // the clock the session ran on, when it was not 1
  // A session that did not end with a close: the events handed to the host after its last step,
  // if any, and how long after the last of them (or that step) the session went on.
  std::optional<AwaitedEvents> awaitedAtEnd;
  std::uint32_t tailMs = 0;
};

// The record as a scenario file's text.
std::string ScenarioText(const SessionRecord& record);

}  // namespace cardble::record
