/*
 * Keeps a table of 128 flags, one for each ASCII character, and uses it to escape text byte by
 * byte; decoding needs no set. The named sets are built on first use and then shared by const
 * reference, while adding and removing return changed copies. Encoding accepts any bytes, but
 * decoding can fail and then returns nothing, not a partial result.
 */
#include "Platform/Foundation/URLCharacterSet.h"

#include "Platform/Foundation/UTF8Validation.h"

#include <cstdint>

namespace platform {
namespace {

constexpr std::string_view kAlnum =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Accepts both letter cases, though addingPercentEncoding writes only upper case; -1 marks a
// character that is no digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

URLCharacterSet::URLCharacterSet(std::string_view characters) {
    for (char c : characters) {
        auto u = static_cast<unsigned char>(c);
        // Bytes from 128 up are ignored, since they would index past the table.
        if (u < 128) allowed_[u] = true;
    }
}

bool URLCharacterSet::contains(char c) const {
    auto u = static_cast<unsigned char>(c);
    // The range test must come first, as it guards the index.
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
    // A function-local static is initialised once even when several threads call at the same time,
    // so the returned reference can be shared.
    static const URLCharacterSet set = URLCharacterSet(kAlnum).adding("-._~!$&'()*+,;=");
    return set;
}
const URLCharacterSet& URLCharacterSet::urlPasswordAllowed() { return urlUserAllowed(); }
const URLCharacterSet& URLCharacterSet::urlHostAllowed() {
    // Holds ":[]" for IP literals; URLComponents::setHost takes them out again when it encodes a
    // name.
    static const URLCharacterSet set = URLCharacterSet(kAlnum).adding("-._~!$&'()*+,;=:[]");
    return set;
}
const URLCharacterSet& URLCharacterSet::urlPathAllowed() {
    // ";" is missing here although detail::isValidPath accepts it: encoding "a;b" gives "a%3Bb",
    // while a parsed path keeps its ";".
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
const URLCharacterSet& URLCharacterSet::unreserved() {
    static const URLCharacterSet set = URLCharacterSet(kAlnum).adding("-._~");
    return set;
}

// "%" is in none of the named sets, so encoding twice with one of them escapes the escapes: "%20"
// becomes "%2520".
std::string addingPercentEncoding(std::string_view text, const URLCharacterSet& allowed) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (allowed.contains(c)) {
            out.push_back(c);
        } else {
            // Unsigned, so that both halves are indexes from 0 to 15; a negative char would index
            // before the table. The UTF-8 bytes C3 A9 become "%C3%A9".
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
        // "+" is copied like any other character and does not turn into a space.
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hexValue(text[i + 1]);
        int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For "%41" this is 4 * 16 + 1 = 65, the letter "A".
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // Checked on the whole output, because one character may span several escapes: C3 and A9 are
    // valid only together.
    if (!detail::isValidUTF8(out)) return std::nullopt;
    return out;
}

}  // namespace platform
