// A world description that cannot be used: where names the place (a JSON pointer such as
// "/devices/0/services/1/uuid", "line 4, column 9" for text that is not JSON, or nothing when the
// whole text is meant), what says what is wrong with it.
#pragma once

#include <stdexcept>
#include <string>

namespace cardble::sim {

class WorldError : public std::runtime_error {
 public:
  WorldError(std::string where, const std::string& what)
      : std::runtime_error(where.empty() ? what : where + ": " + what),
        where_(std::move(where)),
        reason_(what) {}
  const std::string& where() const { return where_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string where_;
  std::string reason_;
};

}  // namespace cardble::sim
