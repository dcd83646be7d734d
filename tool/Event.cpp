/*
 * Keeps an event as an ordered JSON object, which serves for printing and for matching alike. The
 * constructor puts "event" first, and Kind relies on it being there.
 */
#include "tool/Event.h"

namespace cardble::tool {

Event::Event(const std::string& kind) { fields_["event"] = kind; }

Event& Event::Set(const std::string& key, Json value) {
  fields_[key] = std::move(value);
  return *this;
}

std::string Event::Kind() const { return fields_["event"].get<std::string>(); }

bool Event::DeviceSide() const { return fields_.contains("device"); }

const Json* Event::Field(const std::string& key) const {
  auto found = fields_.find(key);
  return found == fields_.end() ? nullptr : &*found;
}

// Fields that the pattern does not name are ignored, so an empty pattern matches every event.
// Types count too: the string "1" does not equal the number 1.
bool Event::Matches(const Json& pattern) const {
  for (const auto& [key, value] : pattern.items()) {
    const Json* field = Field(key);
    if (field == nullptr || *field != value) return false;
  }
  return true;
}

}  // namespace cardble::tool
