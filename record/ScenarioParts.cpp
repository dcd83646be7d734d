#include "record/ScenarioParts.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>

#include "base/HexText.h"

namespace cardble::record {
namespace {

// The stretches that need no escape (a characteristic's text is one) are appended whole.
void AppendQuoted(std::string& out, std::string_view text) {
  auto plain = [](char c) {
    return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20;
  };
  out += '"';
  for (std::size_t from = 0; from < text.size();) {
    std::size_t to = from;
    while (to < text.size() && plain(text[to])) ++to;
    out.append(text.data() + from, to - from);
    if (to == text.size()) break;
    const char c = text[to];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
      out += escaped;
    }
    from = to + 1;
  }
  out += '"';
}

std::string Quoted(std::string_view text) {
  std::string out;
  AppendQuoted(out, text);
  return out;
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (const wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::string Hex(const Bytes& bytes) {
  std::string out;
  AppendHex(out, bytes.data(), bytes.size());
  return out;
}

// A number as std::to_string writes it, without a string of its own.
void AppendNumber(std::string& out, std::uint64_t number) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, end.ptr);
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

// Hex digits need no escape.
void AppendHex(std::string& out, const unsigned char* bytes, std::size_t count) {
  constexpr char kDigits[] = "0123456789abcdef";
  const std::size_t from = out.size();
  out.resize(from + 2 * count + 2);
  char* to = out.data() + from;
  *to++ = '"';
  for (std::size_t i = 0; i < count; ++i) {
    *to++ = kDigits[bytes[i] >> 4];
    *to++ = kDigits[bytes[i] & 0x0F];
  }
  *to = '"';
}

std::string QuotedText(std::string_view text) { return Quoted(text); }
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

void AppendNotifyText(std::string& out, const TimedNotification& entry) {
  out += "\"notify\": ";
  AppendQuoted(out, entry.characteristic);
  out += ", \"hex\": ";
  AppendHex(out, entry.value.data(), entry.value.size());
}

std::string NotifyText(const TimedNotification& entry) {
  std::string out;
  AppendNotifyText(out, entry);
  return out;
}

void AppendWriteKeyText(std::string& out, std::string_view characteristic,
                        const unsigned char* value, std::size_t count) {
  out += "\"on_write\": ";
  AppendQuoted(out, characteristic);
  out += ", \"hex\": ";
  AppendHex(out, value, count);
}

std::string WriteKeyText(const std::string& characteristic, const Bytes& value) {
  std::string out;
  AppendWriteKeyText(out, characteristic, value.data(), value.size());
  return out;
}

void AppendTimedText(std::string& out, const TimedNotification& entry) {
  out += "{ \"at_ms\": ";
  AppendNumber(out, entry.atMs);
  if (entry.characteristic.empty()) {
    out += entry.back ? ", \"reconnect\": true }" : ", \"disconnect\": true }";
    return;
  }
  out += ", ";
  AppendNotifyText(out, entry);
  out += " }";
}

std::string TimedText(const TimedNotification& entry) {
  std::string out;
  AppendTimedText(out, entry);
  return out;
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

void AppendEventText(std::string& out, const RecordedEvent& event, bool redacted) {
  const bool keepBytes = !(redacted && event.cardData);
  auto bytes = [&] {
    out += ", \"length\": ";
    AppendNumber(out, event.withheld.value_or(event.bytes.size()));
    if (!keepBytes) return;
    out += ", \"hex\": ";
    AppendHex(out, event.bytes.data(), event.bytes.size());
  };
  auto number = [&](const char* key) {
    out += key;
    out += std::to_string(event.number);
  };
  switch (event.kind) {
    case RecordedEvent::Kind::kEnumerated:
      out += "{ \"event\": \"enumerated\"";
      number(", \"count\": ");
      break;
    case RecordedEvent::Kind::kOpened:
      out += "{ \"event\": \"opened\"";
      out += ConnectionText(event.connection);
      out += ", \"name\": ";
      AppendQuoted(out, event.text);
      out += event.ok ? ", \"ok\": true" : ", \"ok\": false";
      break;
    case RecordedEvent::Kind::kData:
      out += "{ \"event\": \"data\"";
      out += ConnectionText(event.connection);
      bytes();
      break;
    case RecordedEvent::Kind::kListener:
      out += "{ \"event\": \"listener\"";
      out += ConnectionText(event.connection);
      number(", \"code\": ");
      out += ", \"text\": ";
      AppendQuoted(out, event.text);
      break;
    case RecordedEvent::Kind::kReceive:
      out += "{ \"event\": \"receive\"";
      out += ConnectionText(event.connection);
      number(", \"result\": ");
      // A refused Receive hands over nothing: what its buffer and length say then is not data.
      if (event.number == 0) bytes();
      break;
    case RecordedEvent::Kind::kDisconnect:
      out += "{ \"event\": \"disconnect\"";
      out += ConnectionText(event.connection);
      out += ", ";
      if (!event.text.empty()) {
        out += "\"name\": ";
        AppendQuoted(out, event.text);
        out += ", ";
      }
      out += "\"code\": 1";
      break;
  }
  out += " }";
}

std::string EventText(const RecordedEvent& event, bool redacted) {
  std::string out;
  AppendEventText(out, event, redacted);
  return out;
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
