#include "Platform/Foundation/URLCharacterSet.h"

#include <cstdint>

namespace platform {
namespace {

constexpr std::string_view kAlnum =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isValidUTF8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<std::uint8_t>(s[i]);
        size_t extra;
        std::uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
        else return false;
        if (i + extra >= s.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            auto cc = static_cast<std::uint8_t>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

URLCharacterSet::URLCharacterSet(std::string_view characters) {
    for (char c : characters) {
        auto u = static_cast<unsigned char>(c);
        if (u < 128) allowed_[u] = true;
    }
}

bool URLCharacterSet::contains(char c) const {
    auto u = static_cast<unsigned char>(c);
    return u < 128 && allowed_[u];
}

URLCharacterSet URLCharacterSet::adding(std::string_view characters) const {
    URLCharacterSet copy = *this;
    for (char c : characters) {
        auto u = static_cast<unsigned char>(c);
        if (u < 128) copy.allowed_[u] = true;
    }
    return copy;
}

URLCharacterSet URLCharacterSet::removing(std::string_view characters) const {
    URLCharacterSet copy = *this;
    for (char c : characters) {
        auto u = static_cast<unsigned char>(c);
        if (u < 128) copy.allowed_[u] = false;
    }
    return copy;
}

const URLCharacterSet& URLCharacterSet::urlUserAllowed() {
    static const URLCharacterSet set = URLCharacterSet(kAlnum).adding("-._~!$&'()*+,;=");
    return set;
}
const URLCharacterSet& URLCharacterSet::urlPasswordAllowed() { return urlUserAllowed(); }
const URLCharacterSet& URLCharacterSet::urlHostAllowed() {
    static const URLCharacterSet set = URLCharacterSet(kAlnum).adding("-._~!$&'()*+,;=:[]");
    return set;
}
const URLCharacterSet& URLCharacterSet::urlPathAllowed() {
    static const URLCharacterSet set = URLCharacterSet(kAlnum).adding("-._~!$&'()*+,=:@/");
    return set;
}
const URLCharacterSet& URLCharacterSet::urlQueryAllowed() {
    static const URLCharacterSet set = URLCharacterSet(kAlnum).adding("-._~!$&'()*+,;=:@/?");
    return set;
}
const URLCharacterSet& URLCharacterSet::urlFragmentAllowed() { return urlQueryAllowed(); }
const URLCharacterSet& URLCharacterSet::asciiAlphanumerics() {
    static const URLCharacterSet set{kAlnum};
    return set;
}

std::string addingPercentEncoding(std::string_view text, const URLCharacterSet& allowed) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (allowed.contains(c)) {
            out.push_back(c);
        } else {
            auto u = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 0xF]);
        }
    }
    return out;
}

std::optional<std::string> removingPercentEncoding(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hexValue(text[i + 1]);
        int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    if (!isValidUTF8(out)) return std::nullopt;
    return out;
}

}  // namespace platform
