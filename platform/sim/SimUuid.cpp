/*
 * Parses, prints and compares UUIDs that come in a 16-bit or a 128-bit form. WidenedGuid brings
 * both forms to the 128-bit one, and comparison and the printing of records go through it, so a
 * short UUID equals its long spelling. ParseUuid checks the shape of the whole text first, then
 * reads the hex fields without further checks.
 */
#include "platform/sim/SimUuid.h"

#include <cstdio>

#include "platform/sim/SimWorld.h"

namespace cardble::sim {
namespace {

constexpr Guid kBluetoothBase{
    0x00000000, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5f, 0x9b, 0x34, 0xfb}};

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The character must have passed IsHexDigit; anything else falls through to the upper-case line
// and gives a meaningless number.
unsigned HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

// The value of the hex digits text[from, from + count).
std::uint32_t HexField(const std::string& text, std::size_t from, std::size_t count) {
  // Eight digits fill the 32 bits, so count must not exceed 8. The digits "2a" give 2 * 16 + 10 =
  // 42.
  std::uint32_t value = 0;
  for (std::size_t i = from; i < from + count; ++i) value = value * 16 + HexValue(text[i]);
  return value;
}

bool HasUuidShape(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !IsHexDigit(text[i])) return false;
  }
  return true;
}

}  // namespace

Guid WidenedGuid(const BthLeUuid& uuid) {
  if (!uuid.IsShortUuid) return uuid.Value.LongUuid;
  // The 16-bit value takes the first field of the base: 0x180f becomes
  // 0000180f-0000-1000-8000-00805f9b34fb.
  Guid guid = kBluetoothBase;
  guid.Data1 = uuid.Value.ShortUuid;
  return guid;
}

bool SameUuid(const BthLeUuid& a, const BthLeUuid& b) { return WidenedGuid(a) == WidenedGuid(b); }
bool SameUuid(const BthLeUuid& a, const Guid& b) { return WidenedGuid(a) == b; }

BthLeUuid ShortUuid(std::uint16_t value) {
  BthLeUuid uuid{};
  uuid.IsShortUuid = 1;
  uuid.Value.ShortUuid = value;
  return uuid;
}

BthLeUuid LongUuid(const Guid& guid) {
  BthLeUuid uuid{};
  uuid.IsShortUuid = 0;
  uuid.Value.LongUuid = guid;
  return uuid;
}

std::optional<BthLeUuid> ParseUuid(const std::string& text) {
  if (!HasUuidShape(text)) return std::nullopt;
  Guid guid{};
  guid.Data1 = HexField(text, 0, 8);
  guid.Data2 = static_cast<std::uint16_t>(HexField(text, 9, 4));
  guid.Data3 = static_cast<std::uint16_t>(HexField(text, 14, 4));
  guid.Data4[0] = static_cast<std::uint8_t>(HexField(text, 19, 2));
  guid.Data4[1] = static_cast<std::uint8_t>(HexField(text, 21, 2));
  // Data4 goes on after the dash at 23; i = 5 reads characters 34 and 35, the last two.
  for (std::size_t i = 0; i < 6; ++i)
    guid.Data4[2 + i] = static_cast<std::uint8_t>(HexField(text, 24 + 2 * i, 2));
  return LongUuid(guid);
}

std::string UuidText(const Guid& guid) {
  // 36 characters and the terminating zero.
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return text;
}

std::string UuidText(const BthLeUuid& uuid) { return UuidText(WidenedGuid(uuid)); }

}  // namespace cardble::sim
