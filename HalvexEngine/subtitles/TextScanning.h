#pragma once
// Private to the subtitle sources: the small text readers the subtitle formats share (strict
// number parsing, the character classes the formats name, UTF-8 checks). Stateless; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvex::subtitles_detail {

// The whole text as a decimal floating-point number (an optional sign, digits, fraction,
// exponent, "inf"/"nan" as the platform's Double(String) reads them); none for anything else,
// surrounding white space included.
std::optional<double> parseDouble(std::string_view text);

// The whole text as a signed 64-bit decimal integer: an optional "+" or "-", then ASCII digits
// only; none when empty, malformed or out of range.
std::optional<std::int64_t> parseInt64(std::string_view text);

// ASCII digits only, at least one.
bool isAllDigits(std::string_view text);

// Line breaks: U+000A..U+000D, U+0085, U+2028, U+2029.
bool isLineBreak(char32_t scalar);
// Unicode White_Space (line breaks included).
bool isWhitespace(char32_t scalar);
// A tab or a Unicode space separator (general category Zs).
bool isSpaceOrTab(char32_t scalar);

std::u32string toScalars(std::string_view utf8);
std::string toUTF8(std::u32string_view scalars);

// The text without white space (and line breaks) at both ends.
std::string trimWhitespace(std::string_view text);
// The text without tabs and space separators at both ends.
std::string trimSpacesAndTabs(std::string_view text);

// Splits at every occurrence of `separator`, keeping empty pieces; at most `maxPieces` pieces
// (the last one keeps the rest) when `maxPieces` > 0.
std::vector<std::string> splitKeepingEmpty(std::string_view text, char separator, std::size_t maxPieces = 0);
// Splits at every occurrence of `separator`, dropping empty pieces.
std::vector<std::string> splitDroppingEmpty(std::string_view text, std::string_view separators);

// Replaces every occurrence of `from` (not empty) by `to`, scanning left to right.
std::string replacingAll(std::string_view text, std::string_view from, std::string_view to);

// The text without its ASS override blocks: each "{" with the first "}" after it and everything
// between. A "{" that no "}" follows stays, with the rest of the text. One pass.
std::string removingOverrideBlocks(std::string_view text);

std::string asciiLowercased(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool isValidUTF8(std::string_view bytes);

}  // namespace halvex::subtitles_detail
