// A scenario (or world) file that cannot be used: where is the place in it (a JSON pointer such
// as "/host/3/send", or "line 4, column 9" for text that is not JSON), what says what is wrong.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/sim/JsonFile.h"

namespace cardble::tool {

class ScenarioError : public std::runtime_error {
 public:
  ScenarioError(const std::string& where, const std::string& what)
      : std::runtime_error(where.empty() ? what : where + ": " + what) {}
};

}  // namespace cardble::tool

namespace cardble::tool {

// The JSON pointer of a member (escaped as pointers require) or an element below pointer.
inline std::string PointerTo(const std::string& pointer, const std::string& key) {
  return sim::JsonPointer(pointer, key);
}
inline std::string PointerTo(const std::string& pointer, std::size_t index) {
  return sim::JsonPointer(pointer, index);
}

}  // namespace cardble::tool
