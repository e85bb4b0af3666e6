#include "Platform/Foundation/JSON.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace platform {
namespace {

// One pass over the text before the library's reader sees it:
// - the reader takes a zero byte for the end of the input, so a value followed by "\0" and
//   anything at all would pass. JSON text never holds a raw zero byte (inside strings it must be
//   escaped), so a text with one is refused;
// - arrays and objects nested deeper than largestJSONNesting are refused, as the platform's reader
//   refuses them: every walk over a value (copies, comparisons, writers, our readers) is
//   recursive, and a few megabytes of "[" from outside must not exhaust the stack. The depth only
//   has to be right for valid JSON; anything else fails the parse anyway.
bool isAcceptableText(std::string_view text) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (c == '\0') return false;
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"': inString = true; break;
            case '[':
            case '{':
                if (++depth > largestJSONNesting) return false;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return true;
}

std::optional<JSON> parseWhole(std::string_view text) {
    if (!isAcceptableText(text)) return std::nullopt;
    JSON value = JSON::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<JSON> parseJSON(std::string_view text) { return parseWhole(text); }

std::optional<JSON> parseJSON(const Data& bytes) {
    return parseWhole(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace platform
