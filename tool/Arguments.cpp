#include "tool/Arguments.h"

#include <algorithm>

namespace cardble::tool {

// Removes one occurrence only: after a single call a repeated flag is left over, and Positionals
// reports it.
bool Arguments::Flag(const std::string& name) {
  const auto found = std::find(arguments_.begin(), arguments_.end(), name);
  if (found == arguments_.end()) return false;
  arguments_.erase(found);
  return true;
}

// Both spellings: "--name value" and "--name=value".
std::vector<std::string> Arguments::Values(const std::string& name) {
  std::vector<std::string> values;
  const std::string joined = name + "=";
  for (auto it = arguments_.begin(); it != arguments_.end();) {
    if (it->starts_with(joined)) {
      values.push_back(it->substr(joined.size()));
      it = arguments_.erase(it);
    } else if (*it == name) {
      // The next argument is taken as the value even when it starts with a dash.
      if (it + 1 == arguments_.end()) throw UsageError(name + " needs a value");
      values.push_back(*(it + 1));
      it = arguments_.erase(it, it + 2);
    } else {
      ++it;
    }
  }
  return values;
}

std::optional<std::string> Arguments::Value(const std::string& name) {
  const auto values = Values(name);
  if (values.size() > 1) throw UsageError(name + " is given more than once");
  if (values.empty()) return std::nullopt;
  return values.front();
}

std::optional<std::string> Arguments::FileName(const std::string& name) {
  std::optional<std::string> value = Value(name);
  if (value && value->empty()) throw UsageError(name + " needs a file name");
  return value;
}

std::vector<std::string> Arguments::Positionals() const {
  // A lone "-" passes as a positional.
  for (const std::string& argument : arguments_)
    if (argument.size() > 1 && argument[0] == '-') throw UsageError("unknown option " + argument);
  return arguments_;
}

}  // namespace cardble::tool
