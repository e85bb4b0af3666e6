#include "Platform/Foundation/JSON.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace platform {
namespace {

// The library's reader takes a zero byte for the end of the input, so a value followed by "\0"
// and anything at all would pass. JSON text never holds a raw zero byte (inside strings it must
// be escaped), so a text with one is refused before the reader sees it.
template <class Bytes>
std::optional<JSON> parseWhole(const Bytes& bytes) {
    if (std::find(bytes.begin(), bytes.end(), 0) != bytes.end()) return std::nullopt;
    JSON value = JSON::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<JSON> parseJSON(std::string_view text) { return parseWhole(text); }

std::optional<JSON> parseJSON(const Data& bytes) { return parseWhole(bytes); }

}  // namespace platform
