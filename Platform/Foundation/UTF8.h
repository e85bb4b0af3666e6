#pragma once
// Writing UTF-8 a scalar at a time, without ICU (Text.h has the whole-text conversions): for
// readers that decode escapes or character tables one character at a time. Pure; any thread.
#include <string>

namespace platform {

// Appends the scalar's UTF-8 bytes (1 to 4) to `out`; a surrogate or a value beyond U+10FFFF
// becomes U+FFFD.
void appendUTF8(std::string& out, char32_t scalar);

}  // namespace platform
