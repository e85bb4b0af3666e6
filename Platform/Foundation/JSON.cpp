#include "Platform/Foundation/JSON.h"

#include <nlohmann/json.hpp>

namespace platform {

namespace {

// Whether the arrays and objects of `text` nest at most `largestJSONNesting` deep. Values nested
// deeper are refused before parsing, as the platform's reader refuses them: every walk over a
// value (copies, comparisons, writers, our readers) is recursive, and a few megabytes of "[" from
// outside must not exhaust the stack. The scan only has to be right for valid JSON; anything
// else fails the parse anyway.
bool nestsWithinLimit(std::string_view text) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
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

}  // namespace

std::optional<JSON> parseJSON(std::string_view text) {
    if (!nestsWithinLimit(text)) return std::nullopt;
    JSON value = JSON::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<JSON> parseJSON(const Data& bytes) {
    return parseJSON(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace platform
