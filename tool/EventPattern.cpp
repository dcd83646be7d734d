#include "tool/EventPattern.h"

#include <cstdio>
#include <limits>
#include <map>
#include <set>

#include "platform/sim/WorldLoader.h"
#include "tool/HexDump.h"
#include "tool/JsonBrief.h"
#include "tool/ScenarioError.h"

namespace cardble::tool {

namespace {

const std::map<std::string, std::set<std::string>>& FieldsByEvent() {
  static const std::map<std::string, std::set<std::string>> fields{
      {"found", {"name", "prefix", "friendly_name", "service", "size"}},
      {"enumerated", {"count"}},
      {"set_global_flag", {"value"}},
      {"opened", {"connection", "name", "ok"}},
      {"data", {"connection", "hex", "length"}},
      {"listener", {"connection", "code", "text", "value"}},
      {"disconnect", {"connection", "name", "code"}},
      {"send", {"connection", "hex"}},
      {"sent", {"connection", "result"}},
      {"receive", {"connection", "result", "length", "hex"}},
      {"closed", {"connection", "name"}},
      {"note", {"text"}},
      {"write", {"device", "device_name", "characteristic", "hex", "answer"}},
      {"read", {"device", "device_name", "characteristic", "hex", "answer"}},
      {"descriptor", {"device", "device_name", "characteristic", "notify", "indicate", "answer"}},
      {"notify", {"device", "device_name", "characteristic", "hex"}},
  };
  return fields;
}

std::string KnownEvents() {
  std::string names;
  for (const auto& [name, fields] : FieldsByEvent()) names += (names.empty() ? "" : ", ") + name;
  return names;
}

// Empty text is refused as well, so std::stoul is not called without a digit.
bool IsHexDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// A number is the HRESULT as a signed or an unsigned 32-bit value; beyond that it would wrap into
// another answer and match it.
std::int32_t ParseAnswer(const Json& value, const std::string& pointer) {
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
      throw ScenarioError(pointer, "answer does not fit in 32 bits");
    return static_cast<std::int32_t>(value.get<std::uint32_t>());
  }
  if (value.is_number_integer()) {
    if (value.get<std::int64_t>() < std::numeric_limits<std::int32_t>::min())
      throw ScenarioError(pointer, "answer does not fit in 32 bits");
    return static_cast<std::int32_t>(value.get<std::int64_t>());
  }
  const std::string text = value.is_string() ? value.get<std::string>() : "";
  if (text.size() > 2 && text.size() <= 10 &&
      (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) && IsHexDigits(text.substr(2)))
    return static_cast<std::int32_t>(std::stoul(text.substr(2), nullptr, 16));
  if (text == "0") return 0;
  throw ScenarioError(pointer, "an answer is \"0\" or a hex HRESULT such as \"0x8065000F\", not " +
                                   JsonBrief(value));
}

// Only keys with several spellings are converted. The others stay as written, so a device index
// has to be a number in the scenario, not a string.
Json NormalizedField(const std::string& key, const Json& value, const std::string& pointer) {
  if (key == "hex") return HexString(HexField(value, pointer));
  if (key == "characteristic" || key == "service") return NormalizedUuid(value, pointer);
  if (key == "answer") return AnswerText(ParseAnswer(value, pointer));
  return value;
}

}  // namespace

std::string AnswerText(std::int32_t answer) {
  if (answer == 0) return "0";
  char text[16];
  // The cast to unsigned shows a negative HRESULT as its bit pattern. The text takes 10 characters
  // and the terminator, which fits the buffer.
  std::snprintf(text, sizeof text, "0x%08x", static_cast<std::uint32_t>(answer));
  return text;
}

std::string NormalizedUuid(const Json& value, const std::string& pointer) {
  const std::string text = value.is_string() ? value.get<std::string>() : "";
  // Exactly four hex digits are taken as the 16-bit form and widened, so "2221" and its full
  // 128-bit spelling give the same text.
  if (text.size() == 4 && IsHexDigits(text))
    return sim::UuidText(sim::ShortUuid(static_cast<std::uint16_t>(std::stoul(text, nullptr, 16))));
  if (auto uuid = sim::ParseUuid(text)) return sim::UuidText(*uuid);
  throw ScenarioError(pointer, "unknown UUID form " + JsonBrief(value) +
                                   " (128-bit \"xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx\" or "
                                   "16-bit \"xxxx\")");
}

Json ParsePattern(const Json& value, const std::string& pointer) {
  if (!value.is_object()) throw ScenarioError(pointer, "an event description is an object");
  // The object test above has to come first, and contains before the lookup, because reading a
  // missing key of a const JSON object is undefined.
  if (!value.contains("event") || !value["event"].is_string())
    throw ScenarioError(pointer,
                        "an event description needs \"event\" (one of " + KnownEvents() + ")");
  const std::string kind = value["event"].get<std::string>();
  const auto known = FieldsByEvent().find(kind);
  if (known == FieldsByEvent().end())
    throw ScenarioError(pointer + "/event",
                        "unknown event \"" + kind + "\" (one of " + KnownEvents() + ")");
  // The result is a new object, leaving the scenario's value untouched. {"event": "data", "hex":
  // "C1"} becomes {"event": "data", "hex": "c1"}.
  Json pattern = Json::object();
  for (const auto& [key, field] : value.items()) {
    const std::string place = PointerTo(pointer, key);
    // "time_ms" is accepted for every kind because EventLog::Emit stamps it on every event.
    if (key != "event" && key != "time_ms" && !known->second.contains(key))
      throw ScenarioError(place,
                          "unknown key: a \"" + kind + "\" event has no field \"" + key + "\"");
    pattern[key] = NormalizedField(key, field, place);
  }
  return pattern;
}

}  // namespace cardble::tool
