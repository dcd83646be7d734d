#include "tool/HexDump.h"

#include <cstdio>

namespace cardble::tool {

namespace {

constexpr std::size_t kBytesPerLine = 16;
constexpr char kDigits[] = "0123456789abcdef";

void AppendHexByte(std::string& text, std::uint8_t byte) {
  text += kDigits[byte >> 4];
  text += kDigits[byte & 0x0f];
}

int HexDigitValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

char Printable(std::uint8_t byte) { return byte >= 0x20 && byte < 0x7f ? char(byte) : '.'; }

std::string DumpLine(const Bytes& bytes, std::size_t offset) {
  char address[24];
  std::snprintf(address, sizeof address, "%04zx  ", offset);
  std::string line = address;
  std::string ascii;
  // Visits all 16 columns even when the bytes run out: the three spaces for an absent byte are as
  // wide as two digits and a space, which keeps the ASCII of a short last line aligned.
  for (std::size_t i = 0; i < kBytesPerLine; ++i) {
    if (offset + i < bytes.size()) {
      AppendHexByte(line, bytes[offset + i]);
      line += ' ';
      ascii += Printable(bytes[offset + i]);
    } else {
      line += "   ";
    }
    // At i == 7 an extra space splits the columns into two groups of eight.
    if (i == kBytesPerLine / 2 - 1) line += ' ';
  }
  return line + ' ' + ascii;
}

}  // namespace

std::string HexString(const Bytes& bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) AppendHexByte(text, byte);
  return text;
}

std::vector<std::string> HexDumpLines(const Bytes& bytes) {
  std::vector<std::string> lines;
  for (std::size_t offset = 0; offset < bytes.size(); offset += kBytesPerLine)
    lines.push_back(DumpLine(bytes, offset));
  return lines;
}

std::optional<Bytes> ParseHexString(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigitValue(text[i]);
    const int low = HexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(std::uint8_t(high << 4 | low));
  }
  return bytes;
}

std::string GuidText(const CardbleGuid& guid) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                unsigned(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6],
                guid.Data4[7]);
  return text;
}

}  // namespace cardble::tool
