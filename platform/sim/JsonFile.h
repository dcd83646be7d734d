// Reading the JSON files of the simulated world (world and scenario files) within the bounds
// their format needs, so that no file can exhaust the stack or memory of whoever reads it: a
// regular file of at most kMaxJsonFileBytes, nested at most kMaxJsonDepth levels, no key twice
// in one object. Refusals throw WorldError naming the place: a JSON pointer, or "line L,
// column C" where the text is not JSON.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/WorldError.h"

namespace cardble::sim {

inline constexpr std::size_t kMaxJsonFileBytes = 4 << 20;
// The deepest place the format defines (/devices/N/script/N/then/N/...) is six levels down.
inline constexpr std::size_t kMaxJsonDepth = 32;

// The JSON pointer of a member (escaped as pointers require) or an element below pointer.
std::string JsonPointer(const std::string& pointer, const std::string& key);
std::string JsonPointer(const std::string& pointer, std::size_t index);

// The whole text of a regular file of at most kMaxJsonFileBytes; throws WorldError(path, ...).
std::string ReadJsonFile(const std::string& path);

// Follows the parser through a document, refusing too deep a nesting and a repeated key the
// moment the parser meets them, before any of it is built.
class JsonShape {
 public:
  void Take(nlohmann::json::parse_event_t event, const std::string* key);

 private:
  struct Level {
    bool object = false;
    std::string key;
    std::size_t index = 0;
    std::set<std::string> keys;
  };
  std::string Place() const;
  void ElementDone();
  std::vector<Level> levels_;
};

// Where a parse error stands ("line L, column C") and why, without the parser's own tags.
std::string JsonTextPlace(const std::string& text, std::size_t byte);
std::string JsonErrorReason(const std::string& message);

// Parses text into Json (nlohmann::json or ordered_json); throws WorldError.
template <typename Json>
Json ParseJsonText(const std::string& text) {
  JsonShape shape;
  const auto follow = [&shape](int, typename Json::parse_event_t event, Json& parsed) {
    const bool isKey = event == Json::parse_event_t::key;
    shape.Take(event, isKey ? &parsed.template get_ref<const std::string&>() : nullptr);
    return true;
  };
  try {
    return Json::parse(text, follow);
  } catch (const typename Json::parse_error& error) {
    throw WorldError(JsonTextPlace(text, error.byte), "not JSON: " + JsonErrorReason(error.what()));
  } catch (const typename Json::exception& error) {
    // Well-formed text the parser still cannot hold, such as a number beyond every range.
    throw WorldError("", "not usable JSON: " + JsonErrorReason(error.what()));
  }
}

}  // namespace cardble::sim
