/*
 * UUIDs are converted between dashed text, GUIDs and records that hold either a 16-bit or a full
 * UUID. RecordUuid shortens where the base UUID allows it and FullUuid widens again, so a GUID
 * passed through both comes back unchanged.
 */
#include "platform/bluez/BluezUuid.h"

#include <cctype>

namespace cardble::bluez {
namespace {

// 00000000-0000-1000-8000-00805f9b34fb
constexpr Guid kBaseUuid{0, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5f, 0x9b, 0x34, 0xfb}};

// Compares all but Data1, the field in which a 16-bit UUID sits.
bool SameTail(const Guid& a, const Guid& b) {
  if (a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

}  // namespace

std::optional<Guid> ParseUuid(const std::string& text) {
  if (text.size() != 36) return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Catches both a missing dash and one in the wrong place.
    if (dash != (text[i] == '-')) return std::nullopt;
    if (dash) continue;
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    digits += text[i];
  }
  // Offsets count digits without dashes. All 32 are already checked as hex, so stoul cannot throw.
  const auto hex = [&](std::size_t at, std::size_t count) {
    return std::stoul(digits.substr(at, count), nullptr, 16);
  };
  Guid uuid{};
  uuid.Data1 = static_cast<std::uint32_t>(hex(0, 8));
  uuid.Data2 = static_cast<std::uint16_t>(hex(8, 4));
  uuid.Data3 = static_cast<std::uint16_t>(hex(12, 4));
  for (std::size_t i = 0; i < 8; ++i) uuid.Data4[i] = static_cast<std::uint8_t>(hex(16 + 2 * i, 2));
  return uuid;
}

BthLeUuid RecordUuid(const Guid& uuid) {
  BthLeUuid record{};
  // 0000180f over the base tail becomes the short 0x180f; 12345678 over the same tail does not fit
  // 16 bits and stays long.
  if (uuid.Data1 <= 0xFFFF && SameTail(uuid, kBaseUuid)) {
    record.IsShortUuid = 1;
    record.Value.ShortUuid = static_cast<std::uint16_t>(uuid.Data1);
  } else {
    record.Value.LongUuid = uuid;
  }
  return record;
}

Guid FullUuid(const BthLeUuid& uuid) {
  if (!uuid.IsShortUuid) return uuid.Value.LongUuid;
  Guid full = kBaseUuid;
  full.Data1 = uuid.Value.ShortUuid;
  return full;
}

}  // namespace cardble::bluez
