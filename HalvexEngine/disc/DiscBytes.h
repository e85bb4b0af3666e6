#pragma once
// Text fields of the disc structures. The structures themselves are read through
// platform::ByteCursor.
#include <cstdint>
#include <span>
#include <string>

namespace halvex::discbytes {

// Bytes decoded as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string utf8Replacing(std::span<const std::uint8_t> bytes);

}  // namespace halvex::discbytes
