/*
 * Derives the merged header map, body length and media type from the stored header lines on each
 * call, caching nothing.
 */
#include "Platform/Network/HTTPURLResponse.h"

#include <cctype>
#include <charconv>

namespace platform {

std::map<std::string, std::string> HTTPURLResponse::allHeaderFields() const {
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : headers_.lines()) {
        bool merged = false;
        // The map's own key order is case-sensitive, so a scan is needed to make "ETag" and "etag"
        // one entry.
        for (auto& [existing, joined] : out) {
            if (headerNameEquals(existing, name)) {
                joined += ", " + value;
                merged = true;
                break;
            }
        }
        if (!merged) out.emplace(name, value);
    }
    return out;
}

std::int64_t HTTPURLResponse::expectedContentLength() const {
    auto text = headers_.value("Content-Length");
    if (!text) return -1;
    std::string_view s(*text);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be consumed: two lines of 5 arrive as "5, 5", stop at the comma and give
    // -1. Overflow is caught by ec, and "-3" by the sign test.
    if (s.empty() || ec != std::errc() || p != s.data() + s.size() || v < 0) return -1;
    return v;
}

std::optional<std::string> HTTPURLResponse::mimeType() const {
    auto type = headers_.value("Content-Type");
    if (!type) return std::nullopt;
    std::string out;
    // "Text/HTML; charset=utf-8" becomes "text/html".
    for (char c : *type) {
        if (c == ';') break;
        if (c == ' ' || c == '\t') continue;
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace platform
