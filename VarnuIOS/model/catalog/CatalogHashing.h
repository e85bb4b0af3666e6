#pragma once
// The text forms of digests that the catalog's files, keys and checks are built from: the lower-case
// hexadecimal text of bytes, the lower-case hexadecimal SHA-256 of a text's UTF-8 bytes, and the
// test that a text is lower-case hexadecimal. Pure functions; any thread.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace varnu {

// Two lower-case hexadecimal digits per byte, no separator ("00ff10").
std::string hexEncodedString(std::span<const std::uint8_t> bytes);

// True when every character is one of 0-9 and a-f; an empty text counts as true (callers check the
// length first).
bool isLowercaseHex(std::string_view text);

}  // namespace varnu
