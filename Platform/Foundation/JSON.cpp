#include "Platform/Foundation/JSON.h"

#include <locale.h>

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/JSONScanner.h"
#include "Platform/Foundation/UTF8.h"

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

bool isWithinJSONReaderLimits(std::string_view text) { return isAcceptableText(text); }

bool isWithinJSONReaderLimits(const Data& bytes) {
    return isAcceptableText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool isJSON(std::string_view text) {
    JSONIgnoringVisitor ignored;
    return scanJSON(text, ignored);
}

namespace json_scan_detail {

bool isFiniteNumber(std::string_view token) {
    // The token is short in practice; the C locale keeps "." the decimal point whatever the
    // process's locale is.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string copy(token);
    return std::isfinite(strtod_l(copy.c_str(), nullptr, cLocale));
}

}  // namespace json_scan_detail

void JSONText::appendTo(std::string& out) const {
    if (!escaped) {
        out.append(raw);
        return;
    }
    const char* p = raw.data();
    const char* end = p + raw.size();
    while (p < end) {
        const char* slash = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)));
        if (!slash) {
            out.append(p, end);
            break;
        }
        out.append(p, slash);
        p = slash + 1;
        switch (*p++) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t point = static_cast<std::uint32_t>(json_scan_detail::hex4(p));
                p += 4;
                if (point >= 0xD800 && point <= 0xDBFF) {  // the scanner checked the low half follows
                    const auto low = static_cast<std::uint32_t>(json_scan_detail::hex4(p + 2));
                    p += 6;
                    point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUTF8(out, point);
                break;
            }
            default: out += p[-1]; break;  // '"', '\\' and '/' stand for themselves
        }
    }
}

std::string JSONText::decoded() const {
    std::string out;
    out.reserve(raw.size());
    appendTo(out);
    return out;
}

std::optional<JSON> parseJSON(const Data& bytes) {
    return parseWhole(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace platform
