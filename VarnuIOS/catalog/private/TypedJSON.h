#pragma once
// Decoding typed records from JSON as the platform's decoder does: every required key present and
// of its JSON type, or a DecodingError naming the coding path ("works[3].digest"). Private to the
// catalog area; pure; any thread.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/DecodingError.h"
#include "Platform/Foundation/JSON.h"

namespace varnu::detail {

// The JSON of `bytes`; DecodingError dataCorrupted when they are not JSON.
platform::JSON decodeJSONDocument(std::span<const std::uint8_t> bytes);

// The member `key` of the object `value` (itself at `path`); DecodingError keyNotFound when absent,
// valueNotFound when null, typeMismatch when `value` is no object.
const platform::JSON& requiredMember(const platform::JSON& value, std::string_view key, const std::string& path);

std::string decodeText(const platform::JSON& value, const std::string& path);
// The required member `key` of `object` (at `path`) decoded as a text, an integer or a list of
// texts; the member's path is only built for the error.
std::string memberText(const platform::JSON& object, std::string_view key, const std::string& path);
std::int64_t memberInteger(const platform::JSON& object, std::string_view key, const std::string& path);
std::vector<std::string> memberTexts(const platform::JSON& object, std::string_view key, const std::string& path);
std::int64_t decodeInteger(const platform::JSON& value, const std::string& path);
std::vector<std::string> decodeTexts(const platform::JSON& value, const std::string& path);

inline std::string memberPath(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}
inline std::string elementPath(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

}  // namespace varnu::detail
