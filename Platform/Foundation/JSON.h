#pragma once
// The JSON value of the project is nlohmann::json. This header only forward-declares it
// (json_fwd.hpp), so it stays light; a .cpp that builds or walks values includes
// <nlohmann/json.hpp> itself and links nlohmann_json::nlohmann_json. Objects hold their keys in
// byte order (std::map), which is one of the "no particular order"s the platform's writer allows.
//
// Writing bytes that must match the phone platform (bodies that are hashed or compared, stored
// documents) goes through JSONEncoder, never json::dump(): dump() does not escape "/" and writes
// doubles differently.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

#include "Platform/Foundation/Data.h"

namespace platform {

using JSON = nlohmann::json;

// Arrays and objects nested deeper than this are refused by the reader, as the platform's reader
// refuses them.
inline constexpr std::size_t largestJSONNesting = 512;

// The platform's JSON reader: any JSON text (top-level scalars too). Absent for text that is not
// JSON, holds invalid UTF-8 or a raw zero byte, nests deeper than largestJSONNesting or has anything but white space
// after the value.
std::optional<JSON> parseJSON(std::string_view text);
std::optional<JSON> parseJSON(const Data& bytes);

// Whether a text passes what the reader checks before it parses: no raw zero byte, no nesting
// deeper than largestJSONNesting. A reader that parses with callbacks of its own asks this first,
// so it refuses what parseJSON refuses.
bool isWithinJSONReaderLimits(std::string_view text);
bool isWithinJSONReaderLimits(const Data& bytes);

}  // namespace platform
