/*
 * Renders bytes as lowercase hex, either run together or as dump lines of offset, hex columns and
 * ASCII; both forms share one helper that writes a byte as two digits.
 */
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

}  // namespace cardble::tool
