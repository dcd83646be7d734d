// One thing that happened during a run, on the host's side (a callback, a call's result) or on
// the simulated device's side (a write, read, descriptor write or notification it saw). An event
// is its JSON form: "event" first, then its fields in a fixed order.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace cardble::tool {

using Json = nlohmann::ordered_json;

class Event {
 public:
  explicit Event(const std::string& kind);

  Event& Set(const std::string& key, Json value);

  std::string Kind() const;
  bool DeviceSide() const;
  const Json& Fields() const { return fields_; }
  const Json* Field(const std::string& key) const;

  // Every field of pattern (an object) is present here with an equal value.
  bool Matches(const Json& pattern) const;

 private:
  Json fields_;
};

}  // namespace cardble::tool
