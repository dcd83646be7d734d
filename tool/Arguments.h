// A subcommand's command line: options are taken out by name as the subcommand asks for them;
// whatever is left must be its positional arguments. Mistakes throw UsageError.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cardble::tool {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Arguments {
 public:
  explicit Arguments(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

  bool Flag(const std::string& name);
  std::optional<std::string> Value(const std::string& name);
  std::vector<std::string> Values(const std::string& name);
  // A Value that names a file: "--name=" with nothing after it is an error.
  std::optional<std::string> FileName(const std::string& name);
  // The remaining arguments; an option nobody asked for is an error.
  std::vector<std::string> Positionals() const;

 private:
  std::vector<std::string> arguments_;
};

}  // namespace cardble::tool
