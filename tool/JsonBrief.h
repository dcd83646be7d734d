// A JSON value as an error message shows it: a number, true, false or null as written, a string
// quoted (its first 40 characters), an object or an array only by its kind, so that no message
// carries a whole sub-tree of the file.
#pragma once

#include <string>

#include "platform/sim/WorldLoader.h"
#include "tool/Event.h"

namespace cardble::tool {

inline std::string JsonBrief(const Json& value) {
  constexpr std::size_t kShown = 40;
  if (value.is_object()) return "an object";
  if (value.is_array()) return "an array";
  if (value.is_string() && value.get_ref<const std::string&>().size() > kShown)
    return Json(value.get_ref<const std::string&>().substr(0, kShown)).dump() + "...";
  return value.dump();
}

// A hex field of the file as bytes; throws sim::WorldError at pointer.
inline Bytes HexField(const Json& value, const std::string& pointer) {
  return sim::ParseHex(
      value.is_string() ? nlohmann::json(value.get<std::string>()) : nlohmann::json(), pointer);
}

}  // namespace cardble::tool
