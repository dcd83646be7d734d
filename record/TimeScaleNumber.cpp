#include "record/TimeScaleNumber.h"

#include <charconv>
#include <cmath>

namespace cardble::record {
namespace {

constexpr double kSlowest = 0.001;
constexpr double kFastest = 10000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Skips the digits from at; how many there were.
std::size_t Digits(const std::string& text, std::size_t& at) {
  const std::size_t from = at;
  while (at < text.size() && IsDigit(text[at])) ++at;
  return at - from;
}

// JSON's grammar of a number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(const std::string& text) {
  std::size_t at = 0;
  if (at < text.size() && text[at] == '-') ++at;
  const std::size_t integerStart = at;
  const std::size_t integer = Digits(text, at);
  if (integer == 0 || (integer > 1 && text[integerStart] == '0')) return false;
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (Digits(text, at) == 0) return false;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (Digits(text, at) == 0) return false;
  }
  return at == text.size();
}

}  // namespace

std::optional<std::string> TimeScaleNumber(const std::string& text) {
  if (!IsJsonNumber(text)) return std::nullopt;
  double value = 0;
  // from_chars, unlike strtod, reads the same whatever the host's locale.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
      value < kSlowest || value > kFastest)
    return std::nullopt;
  char canonical[32];
  const auto written = std::to_chars(canonical, canonical + sizeof canonical, value);
  return std::string(canonical, written.ptr);
}

}  // namespace cardble::record
