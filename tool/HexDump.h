// Byte strings as the tool prints them: compact lowercase hex for JSON and expectations, and a
// dump of 16 bytes a line with their printable ASCII beside them for people.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cardble::tool {

using Bytes = std::vector<std::uint8_t>;

std::string HexString(const Bytes& bytes);

// "0000  25 42 34 31 ...  %B41..." lines; no line for an empty string.
std::vector<std::string> HexDumpLines(const Bytes& bytes);

}  // namespace cardble::tool
