#pragma once
// Base64 of the standard alphabet with "=" padding, as the platform's Data(base64Encoded:) and
// base64EncodedString() with no options: the decoder refuses line breaks, blanks, the URL-safe
// alphabet, missing padding and padding anywhere but at the end. Table-driven, linear; any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Platform/Foundation/Data.h"

namespace platform {

std::string base64Encode(std::span<const std::uint8_t> bytes);

// The bytes of `text`; none when it is not such base64.
std::optional<Data> base64Decode(std::string_view text);

}  // namespace platform
