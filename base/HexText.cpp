#include "base/HexText.h"

#include <cstdlib>

namespace cardble {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pair read as strtol reads base 16 (white space, a sign, a "0x" start); false without a digit.
// Two plain digits, what the store itself writes, take the short way.
bool ReadPair(const char* pair, unsigned char* byte) {
  const int high = DigitValue(pair[0]);
  const int low = DigitValue(pair[1]);
  if (high >= 0 && low >= 0) {
    *byte = static_cast<unsigned char>(high << 4 | low);
    return true;
  }
  const char text[3] = {pair[0], pair[1], '\0'};
  char* end = nullptr;
  const long value = std::strtol(text, &end, 16);
  if (end == text) return false;
  *byte = static_cast<unsigned char>(value & 0xFF);
  return true;
}

}  // namespace

std::string BytesToHex(const unsigned char* bytes, std::size_t length) {
  std::string text(length * 2, '\0');
  char* out = text.data();
  for (std::size_t i = 0; i < length; ++i) {
    *out++ = kDigits[bytes[i] >> 4];
    *out++ = kDigits[bytes[i] & 0x0F];
  }
  return text;
}

std::int32_t HexToBytes(unsigned char* buffer, std::int32_t capacity, const std::string& text) {
  const std::size_t count = text.size() / 2;
  const std::size_t room =
      buffer != nullptr && capacity > 0 ? static_cast<std::size_t>(capacity) : 0;
  if (count > room) return -1;
  for (std::size_t j = 0; j < count; ++j)
    if (!ReadPair(text.data() + 2 * j, buffer + j)) return -1;
  return static_cast<std::int32_t>(count);
}

}  // namespace cardble
