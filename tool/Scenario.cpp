#include "tool/Scenario.h"

#include <limits>
#include <set>

#include "platform/sim/JsonFile.h"
#include "platform/sim/WorldLoader.h"
#include "tool/EventPattern.h"
#include "tool/JsonBrief.h"
#include "tool/ScenarioError.h"

namespace cardble::tool {

namespace {

using Kind = HostStep::Kind;

struct StepKey {
  const char* key;
  Kind kind;
};
// StepKind searches this table and StepNames lists it, so both pick up an added row; ParseStep
// needs a case of its own for the new kind.
constexpr StepKey kStepKeys[] = {
    {"enumerate", Kind::kEnumerate}, {"set_global_flag", Kind::kSetGlobalFlag},
    {"open", Kind::kOpen},           {"send", Kind::kSend},
    {"receive", Kind::kReceive},     {"wait_ms", Kind::kWaitMs},
    {"wait_for", Kind::kWaitFor},    {"close", Kind::kClose},
    {"note", Kind::kNote},
};

std::string StepNames() {
  std::string names;
  for (const StepKey& step : kStepKeys) names += std::string(names.empty() ? "" : ", ") + step.key;
  return names;
}

void RejectUnknownKeys(const Json& object, const std::string& pointer,
                       const std::set<std::string>& allowed) {
  for (const auto& [key, value] : object.items())
    if (!allowed.contains(key)) throw ScenarioError(PointerTo(pointer, key), "unknown key");
}

const Json& RequireArray(const Json& value, const std::string& pointer) {
  if (!value.is_array()) throw ScenarioError(pointer, "must be an array");
  return value;
}

// Reads a whole number from min to max, both included. A value written as 3.0 is refused, because
// the JSON library stores it as floating point.
std::int64_t Integer(const Json& value, const std::string& pointer, std::int64_t min,
                     std::int64_t max) {
  if (!value.is_number_integer())
    throw ScenarioError(pointer, "must be a whole number, not " + JsonBrief(value));
  // An unsigned value above the int64_t maximum would change sign on conversion:
  // 18446744073709551615 would become -1 and pass as a global flag. It is clamped to the maximum
  // instead, which exceeds the upper bound of every caller here.
  const bool tooBig =
      value.is_number_unsigned() &&
      value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max());
  const std::int64_t number =
      tooBig ? std::numeric_limits<std::int64_t>::max() : value.get<std::int64_t>();
  if (number < min || number > max)
    throw ScenarioError(pointer, "must be from " + std::to_string(min) + " to " +
                                     std::to_string(max) + ", not " + JsonBrief(value));
  return number;
}

bool Boolean(const Json& value, const std::string& pointer) {
  if (!value.is_boolean()) throw ScenarioError(pointer, "must be true or false");
  return value.get<bool>();
}

std::string Text(const Json& value, const std::string& pointer) {
  if (!value.is_string()) throw ScenarioError(pointer, "must be a string");
  return value.get<std::string>();
}

// For steps that carry no value of their own. False is refused, so that nobody expects it to mean
// something.
void RequireTrue(const Json& value, const std::string& pointer) {
  if (!Boolean(value, pointer))
    throw ScenarioError(pointer, "must be true (or leave the step out)");
}

// Returns the kind of the one step key present and leaves its name in key. With two step keys the
// error points at the one later in kStepKeys, whatever their order in the file: a step with both
// send and open is reported at send.
Kind StepKind(const Json& step, const std::string& pointer, std::string& key) {
  std::optional<Kind> kind;
  for (const StepKey& candidate : kStepKeys) {
    if (!step.contains(candidate.key)) continue;
    if (kind)
      throw ScenarioError(PointerTo(pointer, candidate.key),
                          "a step does one thing; \"" + key + "\" is already given");
    kind = candidate.kind;
    key = candidate.key;
  }
  if (!kind) {
    // Without a step key, a misspelt one is the likely cause, so the first key other than
    // timeout_ms is named: "opne" gives "unknown key" at its own place. An empty object, or
    // timeout_ms alone, gets the list of steps instead.
    for (const auto& [name, value] : step.items())
      if (name != "timeout_ms") throw ScenarioError(PointerTo(pointer, name), "unknown key");
    throw ScenarioError(pointer, "no step given (one of " + StepNames() + ")");
  }
  return *kind;
}

std::set<std::string> StepKeys(Kind kind, const std::string& key) {
  if (kind == Kind::kWaitFor) return {key, "timeout_ms"};
  if (ActsOnConnection(kind)) return {key, "connection"};
  return {key};
}

// opens: the open steps before this one, the connections it may name.
HostStep ParseStep(const Json& step, const std::string& pointer, int opens) {
  if (!step.is_object()) throw ScenarioError(pointer, "a host step is an object");
  std::string key;
  HostStep parsed;
  parsed.kind = StepKind(step, pointer, key);
  parsed.pointer = pointer;
  RejectUnknownKeys(step, pointer, StepKeys(parsed.kind, key));
  if (step.contains("connection")) {
    const std::string place = PointerTo(pointer, "connection");
    if (opens == 0) throw ScenarioError(place, "no open step comes before it");
    parsed.connection = int(Integer(step["connection"], place, 1, opens));
  }
  const Json& value = step[key];
  const std::string place = PointerTo(pointer, key);
  switch (parsed.kind) {
    case Kind::kEnumerate:
    case Kind::kClose:
      RequireTrue(value, place);
      break;
    case Kind::kSetGlobalFlag:
      parsed.number = Integer(value, place, std::numeric_limits<std::int32_t>::min(),
                              std::numeric_limits<std::int32_t>::max());
      break;
    case Kind::kOpen:
    case Kind::kNote:
      parsed.text = Text(value, place);
      break;
    case Kind::kSend:
      parsed.bytes = HexField(value, place);
      if (parsed.bytes.empty())
        throw ScenarioError(place, "needs at least the host's leading byte");
      break;
    case Kind::kReceive:
      parsed.number = Integer(value, place, 1, kMaxReceiveCapacity);
      break;
    case Kind::kWaitMs:
      parsed.number = Integer(value, place, 0, std::numeric_limits<std::int32_t>::max());
      break;
    case Kind::kWaitFor:
      parsed.pattern = ParsePattern(value, place);
      parsed.number = step.contains("timeout_ms")
                          ? Integer(step["timeout_ms"], PointerTo(pointer, "timeout_ms"), 0,
                                    std::numeric_limits<std::int32_t>::max())
                          : kDefaultWaitForTimeoutMs;
      break;
  }
  return parsed;
}

// Goes through text to get from Json to the nlohmann::json that Scenario holds.
void ParseDevices(const Json& devices, Scenario& scenario) {
  RequireArray(devices, "/devices");
  // The world loader checks each device when the world is built; the names are only for print.
  scenario.devices = nlohmann::json::parse(devices.dump());
  // Every device gets an entry, even one that is no object or has a name that is no string, so the
  // indexes of deviceNames keep matching those of devices.
  for (const Json& device : devices) {
    const Json* name =
        device.is_object() && device.contains("friendly_name") ? &device["friendly_name"] : nullptr;
    scenario.deviceNames.push_back(name && name->is_string() ? name->get<std::string>() : "");
  }
}

Scenario ParseDocument(const std::string& text, const std::string& file) {
  const Json document = sim::ParseJsonText<Json>(text);
  if (!document.is_object()) throw ScenarioError("", "a scenario is a JSON object");
  RejectUnknownKeys(
      document, "",
      {"description", "time_scale", "global_flag", "auto_receive", "devices", "host", "expect"});
  Scenario scenario;
  scenario.file = file;
  if (document.contains("description"))
    scenario.description = Text(document["description"], "/description");
  if (document.contains("time_scale")) {
    const Json& scale = document["time_scale"];
    if (!scale.is_number() || !sim::SaneTimeScale(scale.get<double>()))
      throw ScenarioError("/time_scale", sim::kTimeScaleRule);
    scenario.timeScale = scale.get<double>();
  }
  if (document.contains("global_flag"))
    scenario.globalFlag = std::int32_t(Integer(document["global_flag"], "/global_flag",
                                               std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max()));
  if (document.contains("auto_receive"))
    scenario.autoReceive = Boolean(document["auto_receive"], "/auto_receive");
  if (document.contains("devices")) ParseDevices(document["devices"], scenario);
  if (document.contains("host")) {
    const Json& steps = RequireArray(document["host"], "/host");
    int opens = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      scenario.host.push_back(ParseStep(steps[i], PointerTo("/host", i), opens));
      if (scenario.host.back().kind == Kind::kOpen) ++opens;
    }
  }
  if (document.contains("expect")) {
    const Json& expect = RequireArray(document["expect"], "/expect");
    for (std::size_t i = 0; i < expect.size(); ++i) {
      const std::string pointer = PointerTo("/expect", i);
      scenario.expect.push_back({pointer, ParsePattern(expect[i], pointer)});
    }
  }
  return scenario;
}

}  // namespace

// Adds the file name to errors of both types: an unknown key at /host/2/opne in demo.json reads
// "demo.json: /host/2/opne: unknown key". The handlers belong to one try, so the exception thrown
// by one is not caught by the other.
Scenario ParseScenario(const std::string& text, const std::string& file) {
  try {
    return ParseDocument(text, file);
  } catch (const sim::WorldError& error) {
    throw ScenarioError(file, error.what());
  } catch (const ScenarioError& error) {
    throw ScenarioError(file, error.what());
  }
}

Scenario LoadScenarioFile(const std::string& path) {
  std::string text;
  try {
    text = sim::ReadJsonFile(path);
  } catch (const sim::WorldError& error) {
    throw ScenarioError(path, error.reason());
  }
  // Stands outside the try because ParseScenario already names the file in its errors.
  return ParseScenario(text, path);
}

}  // namespace cardble::tool
