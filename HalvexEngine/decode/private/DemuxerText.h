#pragma once
// Private: the text forms of the demuxer's log lines and the format-name tests it makes.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "HalvexEngine/decode/FormatNames.h"
#include "Platform/Foundation/FixedDigits.h"

namespace halvex::demuxtext {

// A double in its shortest form with at least one decimal: 5400 -> "5400.0", 2.5 -> "2.5".
inline std::string shortestDouble(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

// "%.3f" / "%.1f" of a double (NaN prints "nan").
inline std::string fixed(double value, int decimals) { return platform::fixedDigits(value, decimals); }

inline bool formatNameIsMatroska(std::string_view names) {
    return formatNameListContains(names, "matroska") || formatNameListContains(names, "webm");
}
inline bool formatNameIsAVI(std::string_view names) { return formatNameListContains(names, "avi"); }

// A codec tag as its four bytes, lowest first, when each is ASCII and none is NUL, LF, VT, FF or CR;
// otherwise "0x%08X".
inline std::string fourCCText(std::uint32_t tag) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<unsigned char>((tag >> (8 * i)) & 0xFF);
        if (byte >= 0x80 || byte == 0 || byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r') {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "0x%08X", tag);
            return buffer;
        }
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

}  // namespace halvex::demuxtext
