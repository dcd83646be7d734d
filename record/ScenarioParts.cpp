#include "record/ScenarioParts.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "base/HexText.h"

namespace cardble::record {
namespace {

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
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

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (const wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Hex digits need no escape.
std::string Hex(const Bytes& bytes) {
  std::string out(1, '"');
  out.reserve(2 * bytes.size() + 2);
  out.append(BytesToHex(bytes.data(), bytes.size()));
  out.push_back('"');
  return out;
}

std::string AnswerText(std::uint32_t answer) {
  if (answer == 0) return "\"0\"";
  char text[16];
  std::snprintf(text, sizeof text, "\"0x%08X\"", static_cast<unsigned>(answer));
  return text;
}

// Items joined by commas, each on a line of its own with the given indent.
template <class Items, class Write>
std::string List(const Items& items, const char* indent, Write&& write) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ",";
    out += std::string("\n") + indent + write(item);
  }
  return out;
}

// A connection is named by the number of the open step that made it, when it needs a name.
std::string ConnectionText(int connection) {
  return connection == 0 ? "" : ", \"connection\": " + std::to_string(connection);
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
  if (c.clientConfiguration && !*c.clientConfiguration) out += ", \"client_configuration\": false";
  return out + " }";
}

std::string ServiceText(const RecordedService& s) {
  return "{ \"uuid\": " + Quoted(s.uuid) + ", \"characteristics\": [" +
         List(s.characteristics, "          ", CharacteristicText) + " ] }";
}

std::string FaultText(const AnswerSequence& fault, std::size_t runs) {
  std::string out = "{ \"operation\": " + Quoted(fault.operation);
  if (!fault.characteristic.empty()) out += ", \"characteristic\": " + Quoted(fault.characteristic);
  std::string answers;
  for (std::size_t r = 0; r < runs; ++r)
    for (std::uint64_t i = 0; i < fault.runs[r].count; ++i)
      answers += (answers.empty() ? "" : ", ") + AnswerText(fault.runs[r].answer);
  return out + ", \"answers\": [" + answers + "] }";
}

}  // namespace

std::string QuotedText(const std::string& text) { return Quoted(text); }
std::string HexText(const Bytes& bytes) { return Hex(bytes); }

// Only sequences with an error are faults; calls after the last error answer normally.
std::string FaultItemsText(const std::vector<AnswerSequence>& faults) {
  std::string out;
  for (const AnswerSequence& fault : faults) {
    std::size_t runs = fault.runs.size();
    while (runs > 0 && fault.runs[runs - 1].answer == 0) --runs;
    if (runs == 0) continue;
    out += std::string(out.empty() ? "" : ",") + "\n      " + FaultText(fault, runs);
  }
  return out;
}

std::string NotifyText(const TimedNotification& entry) {
  return "\"notify\": " + Quoted(entry.characteristic) + ", \"hex\": " + Hex(entry.value);
}

std::string WriteKeyText(const std::string& characteristic, const Bytes& value) {
  return "\"on_write\": " + Quoted(characteristic) + ", \"hex\": " + Hex(value);
}

std::string TimedText(const TimedNotification& entry) {
  const std::string at = "{ \"at_ms\": " + std::to_string(entry.atMs);
  if (entry.characteristic.empty())
    return at + (entry.back ? ", \"reconnect\": true }" : ", \"disconnect\": true }");
  return at + ", " + NotifyText(entry) + " }";
}

std::string DeviceHeadText(const RecordedDevice& d) {
  std::string out =
      "{\n    \"friendly_name\": " + (d.friendlyName ? Quoted(*d.friendlyName) : "null");
  // A device met only by a failed detail has none; the replay's world then gives it one.
  if (!d.instanceId.empty()) out += ",\n    \"instance_id\": " + Quoted(Narrow(d.instanceId));
  return out + ",\n    \"services\": [" + List(d.services, "      ", ServiceText) + " ]";
}

std::string StepText(const RecordedStep& step) {
  switch (step.kind) {
    case RecordedStep::Kind::kEnumerate:
      return "{ \"enumerate\": true }";
    case RecordedStep::Kind::kSetGlobalFlag:
      return "{ \"set_global_flag\": " + std::to_string(step.number) + " }";
    case RecordedStep::Kind::kOpen:
      return "{ \"open\": " + Quoted(step.name) + " }";
    case RecordedStep::Kind::kSend:
      return "{ \"send\": " + Hex(step.bytes) + ConnectionText(step.connection) + " }";
    case RecordedStep::Kind::kReceive:
      return "{ \"receive\": " + std::to_string(step.number) + ConnectionText(step.connection) +
             " }";
    case RecordedStep::Kind::kClose:
      return "{ \"close\": true" + ConnectionText(step.connection) + " }";
  }
  return "{}";
}

// Long enough for any replay: the wait ends with its event.
constexpr std::uint32_t kAwaitTimeoutMs = 60000;

std::string WaitForText(const std::string& event) {
  return "{ \"wait_for\": " + event + ", \"timeout_ms\": " + std::to_string(kAwaitTimeoutMs) + " }";
}

std::string WaitMsText(std::uint32_t ms) { return "{ \"wait_ms\": " + std::to_string(ms) + " }"; }

std::string EventText(const RecordedEvent& event, bool redacted) {
  const bool keepBytes = !(redacted && event.cardData);
  const std::string connection = ConnectionText(event.connection);
  switch (event.kind) {
    case RecordedEvent::Kind::kEnumerated:
      return "{ \"event\": \"enumerated\", \"count\": " + std::to_string(event.number) + " }";
    case RecordedEvent::Kind::kOpened:
      return "{ \"event\": \"opened\"" + connection + ", \"name\": " + Quoted(event.text) +
             ", \"ok\": " + (event.ok ? "true" : "false") + " }";
    case RecordedEvent::Kind::kData:
      return "{ \"event\": \"data\"" + connection +
             ", \"length\": " + std::to_string(event.bytes.size()) +
             (keepBytes ? ", \"hex\": " + Hex(event.bytes) : "") + " }";
    case RecordedEvent::Kind::kListener:
      return "{ \"event\": \"listener\"" + connection +
             ", \"code\": " + std::to_string(event.number) + ", \"text\": " + Quoted(event.text) +
             " }";
    case RecordedEvent::Kind::kReceive:
      // A refused Receive hands over nothing: what its buffer and length say then is not data.
      if (event.number != 0)
        return "{ \"event\": \"receive\"" + connection +
               ", \"result\": " + std::to_string(event.number) + " }";
      return "{ \"event\": \"receive\"" + connection +
             ", \"result\": " + std::to_string(event.number) +
             ", \"length\": " + std::to_string(event.bytes.size()) +
             (keepBytes ? ", \"hex\": " + Hex(event.bytes) : "") + " }";
    case RecordedEvent::Kind::kDisconnect:
      return "{ \"event\": \"disconnect\"" + connection + ", " +
             (event.text.empty() ? "" : "\"name\": " + Quoted(event.text) + ", ") + "\"code\": 1 }";
  }
  return "{}";
}

std::string SessionHeadText(const SessionRecord& record) {
  std::string out = "{\n  \"description\": ";
  out += Quoted(record.redacted
                    ? "A recorded session; card data redacted: payload bytes replaced by a filler, "
                      "lengths and framing kept"
                    : "A recorded session; card data kept as it came");
  if (record.timeScale) out += ",\n  \"time_scale\": " + *record.timeScale;
  if (record.autoReceive) out += ",\n  \"auto_receive\": true";
  return out;
}

}  // namespace cardble::record
