// Byte strings as the tool prints them: compact lowercase hex for JSON and expectations, and a
// dump of 16 bytes a line with their printable ASCII beside them for people.
#pragma once

#include <cardble/cardble.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cardble::tool {

using Bytes = std::vector<std::uint8_t>;

std::string HexString(const Bytes& bytes);
// The bytes of text of the HexString form (either case); nothing for text that is not of it.
std::optional<Bytes> ParseHexString(const std::string& text);

// "0508e6f8-ad82-898f-f843-e3410cb60102", as a reader's service is printed.
std::string GuidText(const CardbleGuid& guid);

// "0000  25 42 34 31 ...  %B41..." lines; no line for an empty string.
std::vector<std::string> HexDumpLines(const Bytes& bytes);

}  // namespace cardble::tool
