#pragma once
// Private: the small text forms the byte-source code writes into log lines, error texts and
// header comparisons.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "Platform/Foundation/FixedDigits.h"

namespace halvex::detail {

// ASCII letters lowered; every other byte kept (header names, schemes, extensions).
inline std::string asciiLowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return out;
}

// At most `limit` bytes of `text`, control bytes shown as "?": fit for a log line or an error text.
inline std::string printableText(std::string_view text, std::size_t limit) {
    std::string out;
    for (char c : text.substr(0, limit)) out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
    return out;
}

// Seconds with one decimal: "0.4", "12.0".
inline std::string oneDecimal(double value) { return platform::fixedDigits(value, 1); }

// A double in its shortest form with at least one decimal: "0.0", "2.5", "15.0".
inline std::string decimalText(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

}  // namespace halvex::detail
