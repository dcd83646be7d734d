#include <algorithm>
#include <cstdio>
#include <map>

#include "gatt/HexText.h"
#include "gatt/record/SessionRecord.h"

namespace cardble::record {
namespace {

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for control
    // characters below; the unsigned value prevents that.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Keeps ASCII only: other characters each become a question mark, so two different ids can come
// out the same.
std::string Narrow(const std::wstring& text) {
  std::string out;
  for (const wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::string Hex(const Bytes& bytes) { return Quoted(BytesToHex(bytes.data(), bytes.size())); }

// Answers are written as strings because JSON has no hexadecimal numbers: 5 becomes "0x00000005",
// while 0, the normal answer, is the short "0".
std::string AnswerText(std::uint32_t answer) {
  if (answer == 0) return "\"0\"";
  char text[16];
  std::snprintf(text, sizeof text, "\"0x%08X\"", static_cast<unsigned>(answer));
  return text;
}

// Items joined by commas, each on a line of its own with the given indent.
template <class Items, class Write>
std::string List(const Items& items, const char* indent, Write&& write) {
  // Each item adds at least a line break, so an empty result means that no item was written yet
  // and no comma is due. An empty list gives an empty string, which leaves the caller's brackets
  // valid.
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ",";
    out += std::string("\n") + indent + write(item);
  }
  return out;
}

std::string CharacteristicText(const RecordedCharacteristic& c) {
  std::string properties;
  auto add = [&](bool has, const char* name) {
    if (!has) return;
    if (!properties.empty()) properties += ", ";
    properties += Quoted(name);
  };
  add(c.readable, "read");
  add(c.writable, "write");
  add(c.notifiable, "notify");
  add(c.indicatable, "indicate");
  std::string out = "{ \"uuid\": " + Quoted(c.uuid) + ", \"properties\": [" + properties + "]";
  // Written only when the descriptors were listed and the configuration was absent; unknown and
  // present both leave the key out.
  if (c.clientConfiguration && !*c.clientConfiguration) out += ", \"client_configuration\": false";
  return out + " }";
}

std::string ServiceText(const RecordedService& s) {
  return "{ \"uuid\": " + Quoted(s.uuid) + ", \"characteristics\": [" +
         List(s.characteristics, "          ", CharacteristicText) + " ] }";
}

std::string FaultText(const AnswerSequence& fault) {
  std::string out = "{ \"operation\": " + Quoted(fault.operation);
  if (!fault.characteristic.empty()) out += ", \"characteristic\": " + Quoted(fault.characteristic);
  std::string answers;
  for (const std::uint32_t answer : fault.answers)
    answers += (answers.empty() ? "" : ", ") + AnswerText(answer);
  return out + ", \"answers\": [" + answers + "] }";
}

std::string NotifyText(const TimedNotification& entry) {
  return "\"notify\": " + Quoted(entry.characteristic) + ", \"hex\": " + Hex(entry.value);
}

std::string TimedText(const TimedNotification& entry) {
  const std::string at = "{ \"at_ms\": " + std::to_string(entry.atMs);
  if (entry.characteristic.empty())
    return at + (entry.back ? ", \"reconnect\": true }" : ", \"disconnect\": true }");
  return at + ", " + NotifyText(entry) + " }";
}

// The device's last accepted write before the notification, when the device accepted no other
// write of those bytes to that characteristic: the notification then replays as that write's
// answer, after the same pause, however long the replay's host took to get there.
std::optional<std::size_t> AnsweredWrite(const RecordedDevice& device,
                                         const TimedNotification& entry) {
  // Compares order rather than tick, since a write and a notification can share a tick. The writes
  // must be in ascending order for the last match to be the latest: with writes of order 1 and 4,
  // a notification of order 3 belongs to the first, one of order 5 to the second.
  std::optional<std::size_t> last;
  for (std::size_t w = 0; w < device.writes.size(); ++w)
    if (device.writes[w].order < entry.order) last = w;
  if (!last || entry.characteristic.empty()) return std::nullopt;
  const RecordedWrite& write = device.writes[*last];
  const auto same =
      std::count_if(device.writes.begin(), device.writes.end(), [&](const RecordedWrite& other) {
        return other.characteristic == write.characteristic && other.value == write.value;
      });
  // The count includes the write itself, so 1 means unique. A repeat disqualifies it even if it
  // came after the notification.
  if (same != 1) return std::nullopt;
  return last;
}

// Notifications that keep their own time come first in the list, then one entry per answered
// write, in the order of the writes, holding all of its answers.
std::string ScriptText(const RecordedDevice& device) {
  std::vector<std::string> timed;
  std::map<std::size_t, std::string> answers;  // by write
  for (const TimedNotification& entry : device.script) {
    const std::optional<std::size_t> write = AnsweredWrite(device, entry);
    if (!write) {
      timed.push_back(TimedText(entry));
      continue;
    }
    std::string& then = answers[*write];
    // Each pause counts from the write, not from the previous answer. The unsigned difference
    // stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32.
    then += std::string(then.empty() ? "" : ", ") + "{ " + NotifyText(entry) +
            ", \"after_ms\": " + std::to_string(entry.tick - device.writes[*write].tick) + " }";
  }
  for (const auto& [write, then] : answers)
    timed.push_back("{ \"on_write\": " + Quoted(device.writes[write].characteristic) +
                    ", \"hex\": " + Hex(device.writes[write].value) + ", \"then\": [" + then +
                    "] }");
  return List(timed, "      ", [](const std::string& line) { return line; });
}

// Each queue becomes a member named by its characteristic, so two queues for one characteristic
// would repeat a key.
std::string ReadsText(const std::vector<ReadQueue>& reads) {
  return List(reads, "      ", [](const ReadQueue& queue) {
    std::string values;
    for (const Bytes& value : queue.values) values += (values.empty() ? "" : ", ") + Hex(value);
    return Quoted(queue.characteristic) + ": [" + values + "]";
  });
}

std::string DeviceText(const RecordedDevice& d) {
  // A missing name is written as null, which keeps it distinct from an empty one.
  std::string out =
      "{\n    \"friendly_name\": " + (d.friendlyName ? Quoted(*d.friendlyName) : "null");
  out += ",\n    \"instance_id\": " + Quoted(Narrow(d.instanceId));
  out += ",\n    \"services\": [" + List(d.services, "      ", ServiceText) + " ]";
  if (!d.reads.empty()) out += ",\n    \"reads\": {" + ReadsText(d.reads) + " }";
  if (!d.faults.empty()) out += ",\n    \"faults\": [" + List(d.faults, "      ", FaultText) + " ]";
  if (!d.script.empty()) out += ",\n    \"script\": [" + ScriptText(d) + " ]";
  return out + "\n  }";
}

// Declared ahead because the waits in StepsText are built from event texts.
std::string EventText(const RecordedEvent& event, bool redacted);

std::string StepText(const RecordedStep& step) {
  switch (step.kind) {
    case RecordedStep::Kind::kEnumerate:
      return "{ \"enumerate\": true }";
    case RecordedStep::Kind::kSetGlobalFlag:
      return "{ \"set_global_flag\": " + std::to_string(step.number) + " }";
    case RecordedStep::Kind::kOpen:
      return "{ \"open\": " + Quoted(step.name) + " }";
    case RecordedStep::Kind::kSend:
      return "{ \"send\": " + Hex(step.bytes) + " }";
    case RecordedStep::Kind::kReceive:
      return "{ \"receive\": " + std::to_string(step.number) + " }";
    case RecordedStep::Kind::kClose:
      return "{ \"close\": true }";
  }
  return "{}";
}

// Long enough for any replay: the wait ends with its event.
constexpr std::uint32_t kAwaitTimeoutMs = 60000;

// Each step is preceded by its waits and then its pause, because waitBeforeMs counts from the last
// awaited event.
std::string StepsText(const SessionRecord& record) {
  std::vector<std::string> lines;
  auto wait = [&](const std::optional<AwaitedEvents>& awaited, std::uint32_t ms) {
    if (awaited) {
      // A wait looks for its event after the one the previous wait found: an event like the last
      // one that came before it in the same stretch is waited for first, else the wait would end
      // at that earlier one.
      const std::string last = EventText(record.events[awaited->last], record.redacted);
      // Both bounds are inclusive. For events A, B, A this writes two waits for A and none for B.
      // Comparing the written text matters when redacted: two data events of equal length then
      // look alike, and both must be counted.
      for (std::size_t i = awaited->first; i <= awaited->last; ++i)
        if (EventText(record.events[i], record.redacted) == last)
          lines.push_back("{ \"wait_for\": " + last +
                          ", \"timeout_ms\": " + std::to_string(kAwaitTimeoutMs) + " }");
    }
    if (ms > 0) lines.push_back("{ \"wait_ms\": " + std::to_string(ms) + " }");
  };
  for (const RecordedStep& step : record.steps) {
    wait(step.awaited, step.waitBeforeMs);
    lines.push_back(StepText(step));
  }
  // The tail has no step after it, but is written the same way so the replay lasts as long as the
  // session did.
  wait(record.awaitedAtEnd, record.tailMs);
  return List(lines, "    ", [](const std::string& line) { return line; });
}

std::string EventText(const RecordedEvent& event, bool redacted) {
  // Bytes are dropped only when the recording is redacted and the event holds card data; the
  // length is written either way.
  const bool keepBytes = !(redacted && event.cardData);
  switch (event.kind) {
    case RecordedEvent::Kind::kEnumerated:
      return "{ \"event\": \"enumerated\", \"count\": " + std::to_string(event.number) + " }";
    case RecordedEvent::Kind::kOpened:
      return "{ \"event\": \"opened\", \"name\": " + Quoted(event.text) +
             ", \"ok\": " + (event.ok ? "true" : "false") + " }";
    case RecordedEvent::Kind::kData:
      return "{ \"event\": \"data\", \"length\": " + std::to_string(event.bytes.size()) +
             (keepBytes ? ", \"hex\": " + Hex(event.bytes) : "") + " }";
    case RecordedEvent::Kind::kListener:
      return "{ \"event\": \"listener\", \"code\": " + std::to_string(event.number) +
             ", \"text\": " + Quoted(event.text) + " }";
    case RecordedEvent::Kind::kReceive:
      // A refused Receive hands over nothing: what its buffer and length say then is not data.
      if (event.number != 0)
        return "{ \"event\": \"receive\", \"result\": " + std::to_string(event.number) + " }";
      return "{ \"event\": \"receive\", \"result\": " + std::to_string(event.number) +
             ", \"length\": " + std::to_string(event.bytes.size()) +
             (keepBytes ? ", \"hex\": " + Hex(event.bytes) : "") + " }";
    // The name is left out when empty, and the code is a constant, not taken from the event.
    case RecordedEvent::Kind::kDisconnect:
      return "{ \"event\": \"disconnect\", " +
             (event.text.empty() ? "" : "\"name\": " + Quoted(event.text) + ", ") + "\"code\": 1 }";
  }
  return "{}";
}

}  // namespace

std::string ScenarioText(const SessionRecord& record) {
  std::string out = "{\n  \"description\": ";
  out += Quoted(record.redacted
                    ? "A recorded session; card data redacted: payload bytes replaced by a filler, "
                      "lengths and framing kept"
                    : "A recorded session; card data kept as it came");
  // Inserted without quotes, so the text must already be a valid JSON number.
  if (record.timeScale) out += ",\n  \"time_scale\": " + *record.timeScale;
  if (record.autoReceive) out += ",\n  \"auto_receive\": true";
  out += ",\n  \"devices\": [" + List(record.devices, "  ", DeviceText) + " ]";
  out += ",\n  \"host\": [" + StepsText(record) + " ]";
  out += ",\n  \"expect\": [" +
         List(record.events, "    ",
              [&](const RecordedEvent& event) { return EventText(event, record.redacted); }) +
         " ]\n}\n";
  return out;
}

}  // namespace cardble::record
