/*
 * Reads a loosely typed JSON value as a double, taking booleans, numbers and texts and answering 0
 * where none of them gives a usable number.
 */
#include "VarnuIOS/model/emby/EmbyJSONReaders.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

#include "VarnuIOS/model/emby/EmbyText.h"

namespace varnu {

namespace {

// The text as a whole decimal (or hexadecimal floating) number, as the platform's Double(text).
std::optional<double> readerNumber(std::string_view text) {
    // strtod skips leading white space and reports an empty text as fully consumed, so both are
    // refused beforehand; trailing characters are caught by the end check.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    std::string s(text);
    char* end = nullptr;
    double value = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size()) return std::nullopt;
    return value;
}

}  // namespace

double jsonDouble(const platform::JSON* value) {
    if (!value) return 0;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_number()) {
        double d = value->get<double>();
        return std::isfinite(d) ? d : 0;
    }
    if (!value->is_string()) return 0;
    const auto& text = value->get_ref<const std::string&>();
    double result = 0;
    auto pieces = text::split(text, '/');
    std::optional<double> numerator = pieces.size() == 2 ? readerNumber(pieces[0]) : std::nullopt;
    std::optional<double> denominator = pieces.size() == 2 ? readerNumber(pieces[1]) : std::nullopt;
    // "24000/1001" gives about 23.976. "5/0" drops to the whole-text reading, which stops at the
    // slash, so the result stays 0.
    if (numerator && denominator && *denominator != 0) {
        result = *numerator / *denominator;
    } else if (auto whole = readerNumber(text)) {
        result = *whole;
    }
    // Only texts are limited to values above 0; a negative JSON number has already been returned
    // as it is.
    return std::isfinite(result) && result > 0 ? result : 0;
}

}  // namespace varnu
