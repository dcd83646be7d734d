#include "platform/sim/WorldLoader.h"

#include <charconv>
#include <limits>
#include <map>
#include <set>

#include "platform/sim/JsonFile.h"

namespace cardble::sim {
namespace {

using nlohmann::json;

std::string At(const std::string& pointer, const std::string& key) {
  return JsonPointer(pointer, key);
}

std::string At(const std::string& pointer, std::size_t index) {
  return JsonPointer(pointer, index);
}

// Refusing unknown keys makes a misspelt optional key an error instead of a silently used default.
void ExpectObject(const json& value, const std::string& pointer,
                  const std::set<std::string>& keys) {
  if (!value.is_object()) throw WorldError(pointer, "expected an object");
  for (const auto& [key, item] : value.items())
    if (!keys.contains(key)) throw WorldError(At(pointer, key), "unknown key \"" + key + "\"");
}

// The error points at the absent key itself, as in "/devices/0/services/1/uuid: missing". The
// result refers into object, which must outlive it.
const json& Member(const json& object, const std::string& pointer, const std::string& key) {
  if (!object.contains(key)) throw WorldError(At(pointer, key), "missing");
  return object.at(key);
}

// Gives back the value it was handed, so a caller can check and bind it in one step, or call it
// for the check alone.
const json& ArrayAt(const json& value, const std::string& pointer) {
  if (!value.is_array()) throw WorldError(pointer, "expected an array");
  return value;
}

std::string TextAt(const json& value, const std::string& pointer) {
  if (!value.is_string()) throw WorldError(pointer, "expected a string");
  return value.get<std::string>();
}

bool BoolAt(const json& value, const std::string& pointer) {
  if (!value.is_boolean()) throw WorldError(pointer, "expected true or false");
  return value.get<bool>();
}

// The fallback stands only for an absent key; a key that is present with null or a number is still
// an error.
bool OptionalBool(const json& object, const std::string& pointer, const std::string& key,
                  bool fallback) {
  return object.contains(key) ? BoolAt(object.at(key), At(pointer, key)) : fallback;
}

// Negative and fractional numbers are not unsigned in the parser's terms and are refused. The
// comparison is made in 64 bits, before narrowing, so 4294967296 is an error and does not wrap to
// 0.
std::uint32_t MillisecondsAt(const json& value, const std::string& pointer) {
  if (!value.is_number_unsigned() ||
      value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    throw WorldError(pointer, "expected a whole number of milliseconds");
  return value.get<std::uint32_t>();
}

// "2220" (16-bit) or "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
BthLeUuid UuidAt(const json& value, const std::string& pointer) {
  const std::string text = TextAt(value, pointer);
  // Four characters can only be the short form. ParseHex checks the digits and gives two bytes,
  // high byte first: "2220" becomes 0x22 and 0x20, joined to 0x2220.
  if (text.size() == 4) {
    const Bytes bytes = ParseHex(value, pointer);
    return ShortUuid(static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]));
  }
  if (const std::optional<BthLeUuid> uuid = ParseUuid(text)) return *uuid;
  throw WorldError(pointer, "unknown UUID form \"" + text +
                                "\" (expected 16-bit \"2220\" or 128-bit "
                                "\"xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx\")");
}

// An answer: "0x8065000F", "0", or a JSON number.
HResult AnswerAt(const json& value, const std::string& pointer) {
  std::uint64_t number = 0;
  // A negative or fractional JSON number takes the other branch, where TextAt refuses it as not
  // being a string.
  if (value.is_number_unsigned()) {
    number = value.get<std::uint64_t>();
  } else {
    const std::string text = TextAt(value, pointer);
    // A bare "0x" is too short to count as hex, so it is read as decimal and refused for its x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    const std::string allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    // With empty text and foreign characters ruled out here, the only thing left for from_chars to
    // fail on is a number too large even for 64 bits, hence the message after it.
    if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos)
      throw WorldError(pointer, "expected an answer such as \"0x8065000F\" or \"0\"");
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), number, hex ? 16 : 10);
    if (error != std::errc() || end != digits.data() + digits.size())
      throw WorldError(pointer, "answer does not fit in 32 bits");
  }
  // Catches what fits in 64 bits but not in 32, from either branch, so the narrowing below loses
  // nothing.
  if (number > std::numeric_limits<std::uint32_t>::max())
    throw WorldError(pointer, "answer does not fit in 32 bits");
  return static_cast<HResult>(static_cast<std::uint32_t>(number));
}

// The names a fault's "operation" may use. Note the pair "descriptor", which is the write, and
// "descriptor_value", which is the read. An operation without an entry here cannot be given a
// fault from a description.
const std::map<std::string, Operation>& OperationNames() {
  static const std::map<std::string, Operation> names{
      {"device_query", Operation::kDeviceQuery},
      {"detail", Operation::kDetail},
      {"friendly_name", Operation::kFriendlyName},
      {"open", Operation::kOpen},
      {"services", Operation::kServices},
      {"characteristics", Operation::kCharacteristics},
      {"descriptors", Operation::kDescriptors},
      {"descriptor_value", Operation::kDescriptorValue},
      {"descriptor", Operation::kDescriptorWrite},
      {"register", Operation::kRegister},
      {"unregister", Operation::kUnregister},
      {"read", Operation::kRead},
      {"write", Operation::kWrite},
      {"presence", Operation::kPresence},
      {"allocate", Operation::kAllocate},
  };
  return names;
}

// Without "properties" the characteristic allows nothing. The client configuration is independent
// of them and is there unless switched off. No key sets the attribute handle, so it stays 0 and
// the world assigns one.
CharacteristicSpec CharacteristicAt(const json& value, const std::string& pointer) {
  ExpectObject(value, pointer, {"uuid", "properties", "client_configuration"});
  CharacteristicSpec characteristic;
  characteristic.uuid = UuidAt(Member(value, pointer, "uuid"), At(pointer, "uuid"));
  characteristic.hasClientConfiguration =
      OptionalBool(value, pointer, "client_configuration", true);
  if (!value.contains("properties")) return characteristic;
  const std::string where = At(pointer, "properties");
  const json& properties = ArrayAt(value.at("properties"), where);
  // Each name only sets a flag, so order and repeats make no difference.
  for (std::size_t i = 0; i < properties.size(); ++i) {
    const std::string property = TextAt(properties[i], At(where, i));
    if (property == "read")
      characteristic.readable = true;
    else if (property == "write")
      characteristic.writable = true;
    else if (property == "notify")
      characteristic.notifiable = true;
    else if (property == "indicate")
      characteristic.indicatable = true;
    else
      throw WorldError(At(where, i), "unknown property \"" + property +
                                         "\" (expected read, write, notify or indicate)");
  }
  return characteristic;
}

ServiceSpec ServiceAt(const json& value, const std::string& pointer) {
  ExpectObject(value, pointer, {"uuid", "characteristics"});
  ServiceSpec service;
  service.uuid = UuidAt(Member(value, pointer, "uuid"), At(pointer, "uuid"));
  if (!value.contains("characteristics")) return service;
  const std::string where = At(pointer, "characteristics");
  const json& characteristics = ArrayAt(value.at("characteristics"), where);
  for (std::size_t i = 0; i < characteristics.size(); ++i)
    service.characteristics.push_back(CharacteristicAt(characteristics[i], At(where, i)));
  return service;
}

// Does not check for unknown keys itself: the same object also holds the keys DeviceLoader reads,
// so LoadDevices checks them all at once beforehand.
DeviceSpec DeviceSpecAt(const json& value, const std::string& pointer) {
  DeviceSpec device;
  // An explicit null means the same as leaving the key out: a device without a friendly name.
  if (value.contains("friendly_name") && !value.at("friendly_name").is_null())
    device.friendlyName = TextAt(value.at("friendly_name"), At(pointer, "friendly_name"));
  if (value.contains("instance_id")) {
    const std::string id = TextAt(value.at("instance_id"), At(pointer, "instance_id"));
    device.instanceId.assign(id.begin(), id.end());
  }
  device.openable = OptionalBool(value, pointer, "openable", true);
  device.present = OptionalBool(value, pointer, "present", true);
  if (value.contains("services")) {
    const std::string where = At(pointer, "services");
    const json& services = ArrayAt(value.at("services"), where);
    for (std::size_t i = 0; i < services.size(); ++i)
      device.services.push_back(ServiceAt(services[i], At(where, i)));
  }
  return device;
}

// Loads the parts of one device that act on the world once the device exists.
class DeviceLoader {
 public:
  // Keeps references to the world and the description, so both must outlive the loader. The
  // actions it makes live longer than it does and must not refer back to it.
  DeviceLoader(SimWorld& world, const DeviceSpec& description, int device)
      : world_(world), spec_(description), device_(device) {}

  void LoadReads(const json& reads, const std::string& pointer) {
    if (!reads.is_object()) throw WorldError(pointer, "expected an object of UUID: [hex, ...]");
    for (const auto& [uuidText, values] : reads.items()) {
      const std::string where = At(pointer, uuidText);
      // The UUID is the member's key here, so it is wrapped as a JSON string to go through the
      // same checks as a UUID given as a value.
      const BthLeUuid uuid = KnownCharacteristic(json(uuidText), where);
      ArrayAt(values, where);
      // Array order is answer order: ["01", "02"] answers 01, then 02, then empty values.
      for (std::size_t i = 0; i < values.size(); ++i)
        world_.QueueRead(device_, uuid, ParseHex(values[i], At(where, i)));
    }
  }

  void LoadFaults(const json& faults, const std::string& pointer) {
    ArrayAt(faults, pointer);
    for (std::size_t i = 0; i < faults.size(); ++i) LoadFault(faults[i], At(pointer, i));
  }

  void LoadScript(const json& script, const std::string& pointer) {
    ArrayAt(script, pointer);
    for (std::size_t i = 0; i < script.size(); ++i) {
      const std::string where = At(pointer, i);
      // An entry that is not an object also goes to LoadTimed, which reports it. An entry with
      // both "on_write" and "at_ms" goes to LoadOnWrite, whose key check refuses "at_ms".
      if (script[i].is_object() && script[i].contains("on_write"))
        LoadOnWrite(script[i], where);
      else
        LoadTimed(script[i], where);
    }
  }

 private:
  BthLeUuid KnownCharacteristic(const json& value, const std::string& pointer) const {
    const BthLeUuid uuid = UuidAt(value, pointer);
    // Compared as widened text, so the short and long forms of one UUID match: "2220" finds a
    // characteristic declared as "00002220-0000-1000-8000-00805f9b34fb". A UUID the device lacks
    // is an error at load time.
    for (const ServiceSpec& service : spec_.services)
      for (const CharacteristicSpec& characteristic : service.characteristics)
        if (UuidText(characteristic.uuid) == UuidText(uuid)) return uuid;
    throw WorldError(pointer, "no characteristic " + UuidText(uuid) + " on this device");
  }

  void LoadFault(const json& fault, const std::string& pointer) {
    ExpectObject(fault, pointer, {"operation", "characteristic", "answers", "always"});
    const std::string name = TextAt(Member(fault, pointer, "operation"), At(pointer, "operation"));
    const auto operation = OperationNames().find(name);
    if (operation == OperationNames().end())
      throw WorldError(At(pointer, "operation"), "unknown operation \"" + name + "\"");
    // Left empty, the fault applies to every call of the operation on this device.
    std::optional<BthLeUuid> characteristic;
    if (fault.contains("characteristic"))
      characteristic =
          KnownCharacteristic(fault.at("characteristic"), At(pointer, "characteristic"));
    // Both keys may be given together; then each is passed to the world, the list first.
    if (!fault.contains("answers") && !fault.contains("always"))
      throw WorldError(pointer, "a fault needs \"answers\" or \"always\"");
    if (fault.contains("answers")) {
      const std::string where = At(pointer, "answers");
      const json& list = ArrayAt(fault.at("answers"), where);
      std::vector<HResult> answers;
      for (std::size_t i = 0; i < list.size(); ++i)
        answers.push_back(AnswerAt(list[i], At(where, i)));
      world_.ScriptAnswers(device_, operation->second, characteristic, answers);
    }
    if (fault.contains("always"))
      world_.FailAlways(device_, operation->second, characteristic,
                        AnswerAt(fault.at("always"), At(pointer, "always")));
  }

  // One device action of a script entry: notify, queue_read, disconnect, reconnect or openable.
  std::function<void()> ActionAt(const json& entry, const std::string& pointer,
                                 const std::set<std::string>& timingKeys) {
    // The caller adds the one timing key its kind of entry may have, "at_ms" or "after_ms"; the
    // action keys are the same for both.
    std::set<std::string> keys = timingKeys;
    keys.insert({"notify", "queue_read", "hex", "disconnect", "reconnect", "openable"});
    ExpectObject(entry, pointer, keys);
    int actions = 0;
    for (const char* key : {"notify", "queue_read", "disconnect", "reconnect", "openable"})
      actions += entry.contains(key) ? 1 : 0;
    // The branches below depend on there being exactly one action: each returns for its own key,
    // and the last takes whatever is left.
    if (actions != 1)
      throw WorldError(
          pointer, "expected exactly one of notify, queue_read, disconnect, reconnect, openable");
    // Locals for the lambdas to capture. Using the members there would capture this, and the
    // loader is gone by the time most actions run.
    SimWorld& world = world_;
    const int device = device_;
    for (const char* key : {"notify", "queue_read"}) {
      if (!entry.contains(key)) continue;
      // UUID and bytes are worked out now, not inside the action, so a mistake is reported while
      // loading and with its place.
      const BthLeUuid uuid = KnownCharacteristic(entry.at(key), At(pointer, key));
      const Bytes bytes = ParseHex(Member(entry, pointer, "hex"), At(pointer, "hex"));
      if (std::string(key) == "notify")
        return [&world, device, uuid, bytes] { world.Notify(device, uuid, bytes); };
      return [&world, device, uuid, bytes] { world.QueueRead(device, uuid, bytes); };
    }
    // Reached only for disconnect, reconnect and openable, which carry no value.
    if (entry.contains("hex"))
      throw WorldError(At(pointer, "hex"), "only notify and queue_read take hex");
    if (entry.contains("openable")) {
      const bool openable = BoolAt(entry.at("openable"), At(pointer, "openable"));
      return [&world, device, openable] { world.SetOpenable(device, openable); };
    }
    // By elimination one of these two is present, since the count was one and the other three have
    // returned.
    const char* key = entry.contains("disconnect") ? "disconnect" : "reconnect";
    // False is refused, because "disconnect": false could be taken for a reconnect or for nothing
    // at all.
    if (!BoolAt(entry.at(key), At(pointer, key)))
      throw WorldError(At(pointer, key), "must be true");
    const bool present = std::string(key) == "reconnect";
    return [&world, device, present] { world.SetPresent(device, present); };
  }

  void LoadTimed(const json& entry, const std::string& pointer) {
    if (!entry.is_object() || !entry.contains("at_ms"))
      throw WorldError(pointer, "a script entry needs \"at_ms\" or \"on_write\"");
    // The time counts from StartTimedScripts, not from loading, so entries of all devices share
    // one starting moment.
    const std::uint32_t atMs = MillisecondsAt(entry.at("at_ms"), At(pointer, "at_ms"));
    world_.AddTimedScript(atMs, ActionAt(entry, pointer, {"at_ms"}));
  }

  void LoadOnWrite(const json& entry, const std::string& pointer) {
    ExpectObject(entry, pointer, {"on_write", "hex", "then"});
    const BthLeUuid uuid = KnownCharacteristic(entry.at("on_write"), At(pointer, "on_write"));
    // Stays empty without "hex", and the steps then follow a write of whatever value. An empty
    // "hex" string is still a value to match.
    std::optional<Bytes> match;
    if (entry.contains("hex")) match = ParseHex(entry.at("hex"), At(pointer, "hex"));
    const std::string where = At(pointer, "then");
    const json& then = ArrayAt(Member(entry, pointer, "then"), where);
    // All steps are built before OnWrite is called, so an error in a later step leaves no
    // half-made behaviour in the world.
    std::vector<std::pair<std::uint32_t, std::function<void()>>> steps;
    for (std::size_t i = 0; i < then.size(); ++i) {
      const std::string step = At(where, i);
      // A step that is not an object gets 0 here and is then refused by ActionAt.
      const std::uint32_t after = then[i].is_object() && then[i].contains("after_ms")
                                      ? MillisecondsAt(then[i].at("after_ms"), At(step, "after_ms"))
                                      : 0;
      steps.emplace_back(after, ActionAt(then[i], step, {"after_ms"}));
    }
    SimWorld& world = world_;
    // Immediate steps run on the writing thread, before the write returns, in order; delayed
    // ones go to the notification thread once their time has come.
    world_.OnWrite(device_, uuid, match, [&world, steps] {
      // Delays count from the write, not from the step before: steps with after_ms 50 and 80 run
      // 30 simulated ms apart. A step without a delay runs at once even when listed after a
      // delayed one.
      for (const auto& [after, action] : steps) {
        if (after == 0)
          action();
        else
          world.After(after, action);
      }
    });
  }

  SimWorld& world_;
  const DeviceSpec& spec_;
  int device_;
};

// SetTimeScale ignores a scale it cannot use without a word, so an unusable one has to be reported
// here.
double TimeScaleAt(const json& value, const std::string& pointer) {
  if (!value.is_number() || !SaneTimeScale(value.get<double>()))
    throw WorldError(pointer, kTimeScaleRule);
  return value.get<double>();
}

// Every key that DeviceSpecAt or LoadDevices reads. A new device key has to be added here as well,
// or the check refuses it.
const std::set<std::string> kDeviceKeys{"friendly_name", "instance_id", "openable", "present",
                                        "services",      "reads",       "faults",   "script"};

}  // namespace

// Two digits make one byte, in text order: "0aFF" gives 0x0a, 0xff. An empty string is valid and
// gives no bytes.
Bytes ParseHex(const nlohmann::json& value, const std::string& pointer) {
  const std::string text = TextAt(value, pointer);
  if (text.size() % 2 != 0) throw WorldError(pointer, "odd-length hex \"" + text + "\"");
  const std::size_t bad = text.find_first_not_of("0123456789abcdefABCDEF");
  // The position in the message counts from 1: in "12g4" the g is at index 2 and is reported as
  // character 3.
  if (bad != std::string::npos)
    throw WorldError(pointer,
                     "malformed hex \"" + text + "\" (character " + std::to_string(bad + 1) + ")");
  Bytes bytes;
  // The length is even and the digits are checked by now, so stoul always gets two hex digits and
  // cannot throw.
  for (std::size_t i = 0; i < text.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

void LoadDevices(const nlohmann::json& devices, const std::string& pointer, SimWorld& world) {
  ArrayAt(devices, pointer);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const std::string where = At(pointer, i);
    ExpectObject(devices[i], where, kDeviceKeys);
    // Must stay alive for the rest of the pass, because the loader holds a reference to it.
    const DeviceSpec description = DeviceSpecAt(devices[i], where);
    // The device has to be in the world first: its index ties the reads, faults and actions to it.
    DeviceLoader loader(world, description, world.AddDevice(description));
    if (devices[i].contains("reads")) loader.LoadReads(devices[i].at("reads"), At(where, "reads"));
    if (devices[i].contains("faults"))
      loader.LoadFaults(devices[i].at("faults"), At(where, "faults"));
    if (devices[i].contains("script"))
      loader.LoadScript(devices[i].at("script"), At(where, "script"));
  }
}

// Separate from loading so that the caller decides when at_ms 0 is, for example after the library
// has been set up.
void StartScripts(SimWorld& world) { world.StartTimedScripts(); }

// A scenario of the cardble tool is a world too: what its host does and expects is the tool's, and
// left alone here, so that a host of the simulated library can be given any example scenario.
const std::set<std::string> kWorldFileKeys{"time_scale",   "devices", "description", "global_flag",
                                           "auto_receive", "host",    "expect"};

void LoadWorldText(const std::string& text, SimWorld& world) {
  const json document = ParseJsonText<json>(text);
  ExpectObject(document, "", kWorldFileKeys);
  if (document.contains("time_scale"))
    world.SetTimeScale(TimeScaleAt(document.at("time_scale"), "/time_scale"));
  if (document.contains("devices")) LoadDevices(document.at("devices"), "/devices", world);
}

void LoadWorldFile(const std::string& path, SimWorld& world) {
  // Outside the try block, so an error in reading the file passes on as it is, without the path
  // being added here.
  const std::string text = ReadJsonFile(path);
  try {
    LoadWorldText(text, world);
  } catch (const WorldError& error) {
    // Puts the path before the place, as in "world.json:/devices/0/services: expected an array".
    // It passes reason() and not what(), because the constructor prefixes the place itself and it
    // would otherwise appear twice.
    throw WorldError(error.where().empty() ? path : path + ":" + error.where(), error.reason());
  }
}

}  // namespace cardble::sim
