#include "gatt/HexText.h"

#include <cstdlib>

namespace cardble {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// One pair read as strtol reads base 16 (white space, a sign, a "0x" start); false without a digit.
bool ReadPair(const char* pair, unsigned char* byte) {
  const char text[3] = {pair[0], pair[1], '\0'};
  char* end = nullptr;
  const long value = std::strtol(text, &end, 16);
  if (end == text) return false;
  *byte = static_cast<unsigned char>(value & 0xFF);
  return true;
}

}  // namespace

std::string BytesToHex(const unsigned char* bytes, std::size_t length) {
  std::string text;
  text.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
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
