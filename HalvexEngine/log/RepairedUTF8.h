#pragma once
// Bytes read as UTF-8 the way the platform decodes text: well-formed sequences only (no overlong
// forms, surrogates or values above U+10FFFF), and each maximal ill-formed subpart (a stray byte,
// or the longest prefix of a sequence that cannot be completed) becomes one U+FFFD. Used on
// everything that reaches the engine log from outside (FFmpeg's formatted lines and error texts,
// redacted messages), so no line carries broken text. Private to the diagnostics; thread-safe.
#include <cstddef>
#include <string>
#include <string_view>

namespace halvex::detail {

std::string repairedUTF8(const char* data, std::size_t size);
inline std::string repairedUTF8(std::string_view text) { return repairedUTF8(text.data(), text.size()); }

// Whether the bytes are well-formed UTF-8 (what repairedUTF8 returns unchanged).
bool isValidUTF8(std::string_view text);

}  // namespace halvex::detail
