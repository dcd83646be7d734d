// The text form of received messages: two lowercase hex digits per byte, no separators.
#pragma once

#include <cstdint>
#include <string>

namespace cardble {

std::string BytesToHex(const unsigned char* bytes, std::size_t length);

// Turns text back into bytes, two characters per byte (a last odd character is ignored), each
// pair read as a base-16 number the way strtol reads it. Writes at most capacity bytes. Returns
// the number of bytes the text stands for, or -1 when a pair holds no hex digit (the bytes before
// it are written) or the text stands for more than capacity bytes (nothing is written).
std::int32_t HexToBytes(unsigned char* buffer, std::int32_t capacity, const std::string& text);

}  // namespace cardble
