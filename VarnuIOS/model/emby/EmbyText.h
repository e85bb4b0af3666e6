#pragma once
// Shared by the Emby records, the Emby client and the Emby model, and for their .cpp files only: the small text steps its rules repeat (case mapping with an ASCII fast
// path, splitting, path separators). Case mapping of ASCII text is the same under Unicode rules,
// so only other text goes through ICU.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Text.h"

namespace varnu::text {

inline bool isASCII(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

inline std::string lower(std::string_view s) {
    if (!isASCII(s)) return platform::lowercased(s);
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

inline std::string upper(std::string_view s) {
    if (!isASCII(s)) return platform::uppercased(s);
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
}

inline std::string trimmed(std::string_view s) {
    if (isASCII(s)) {
        auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
        std::size_t b = 0, e = s.size();
        while (b < e && isSpace(s[b])) ++b;
        while (e > b && isSpace(s[e - 1])) --e;
        return std::string(s.substr(b, e - b));
    }
    return platform::trimmingWhitespaceAndNewlines(s);
}

inline bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

// The pieces between separators, empty pieces dropped.
inline std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t end = s.find(separator, start);
        if (end == std::string_view::npos) end = s.size();
        if (end > start) out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The first non-empty piece of the text split at commas (empty when none).
inline std::string_view firstCommaPart(std::string_view s) {
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t end = s.find(',', start);
        if (end == std::string_view::npos) end = s.size();
        if (end > start) return s.substr(start, end - start);
        start = end + 1;
    }
    return {};
}

inline std::string slashes(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// The path lower-cased with every backslash read as "/", the form in which paths are compared.
inline std::string comparablePath(std::string_view path) { return lower(slashes(path)); }

// A decimal integer of ASCII digits only (as the platform's Int(text)); none otherwise.
inline std::optional<std::int64_t> asciiDecimal(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

inline std::string trimmingCharacter(std::string_view s, char c) {
    std::size_t b = 0, e = s.size();
    while (b < e && s[b] == c) ++b;
    while (e > b && s[e - 1] == c) --e;
    return std::string(s.substr(b, e - b));
}

}  // namespace varnu::text
