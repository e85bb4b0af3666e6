#pragma once
// Private to Platform/Foundation: the UTF-8 well-formedness check shared by the URL decoding and
// the JSON writer (no overlong forms, no surrogates, nothing above U+10FFFF).
#include <string_view>

namespace platform::detail {

bool isValidUTF8(std::string_view text);

}  // namespace platform::detail
