/*
 * Turns raw subtitle bytes into numbers, code points and trimmed, split or rewritten strings.
 * Searches for ASCII characters work directly on the bytes, which suits UTF-8 because its
 * multi-byte sequences hold no byte below 0x80. Trimming needs whole characters, so it decodes to
 * UTF-32, tests both ends and encodes what is left. isValidUTF8 guards the decoding loop in
 * toScalars, which reads continuation bytes without checking them. The strings returned are
 * copies, so they may outlive the views passed in.
 */
#include "HalvexEngine/subtitles/TextScanning.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "Platform/Foundation/Text.h"

namespace halvex::subtitles_detail {

std::optional<double> parseDouble(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view body = text;
    bool negative = false;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
        // from_chars takes a minus of its own but no plus, so the sign is handled here; without
        // this test "+-5" would be read as a number.
        if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
    }
    double value = 0;
    auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    // An end short of the last character means trailing text, as in "1.5s". A value out of range,
    // such as "1e999", consumes the whole text and is caught by the error code instead.
    if (end != body.data() + body.size()) return std::nullopt;
    if (error != std::errc()) return std::nullopt;
    return negative ? -value : value;
}

std::optional<std::int64_t> parseInt64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view body = text;
    bool negative = false;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    // This also refuses a lone sign, which leaves an empty body.
    if (!isAllDigits(body)) return std::nullopt;
    // Accumulate negatively so that the minimum value fits.
    std::int64_t value = 0;
    for (char c : body) {
        const int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. With -922337203685477580
        // accumulated, a next digit 8 gives the bound -922337203685477580 and passes, reaching the
        // minimum exactly; a 9 gives the bound -922337203685477579 and is refused.
        if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so "9223372036854775808" is out of range while
        // the same digits after a minus are accepted.
        if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
        value = -value;
    }
    return value;
}

bool isAllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWhitespace(char32_t c) { return platform::isWhitespaceOrNewline(c); }

bool isSpaceOrTab(char32_t c) {
    // The no-break spaces U+00A0 and U+202F belong here too, so a line holding nothing else counts
    // as blank to the WebVTT reader.
    return c == '\t' || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::u32string toScalars(std::string_view utf8) {
    // Well-formed text, nearly all of it, is decoded here in one pass; anything else goes to the
    // platform's decoder for its replacement of ill-formed sequences.
    if (!isValidUTF8(utf8)) return platform::unicodeScalars(utf8);
    std::u32string scalars;
    // A scalar takes at least one byte, so the byte count is an upper bound.
    scalars.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // These comparisons are enough only because the text has been validated: a stray
        // continuation byte would pass for a two-byte lead. E2 82 AC has 2 extra bytes and builds
        // up 0x2, 0x82, then 0x20AC.
        const std::size_t extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t value = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k <= extra; ++k) value = (value << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        scalars.push_back(value);
        i += extra + 1;
    }
    return scalars;
}

std::string toUTF8(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (char32_t c : scalars) {
        // Substituting U+FFFD keeps the output well-formed whatever the caller passes.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;  // not a scalar value
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

namespace {
// Shared by both trimming functions; the predicate decides which characters go. Text made up of
// such characters alone ends with a equal to b and gives an empty string.
template <class Pred>
std::string scanTrimmed(std::string_view text, Pred pred) {
    if (text.empty()) return {};
    std::u32string s = toScalars(text);
    std::size_t a = 0, b = s.size();
    while (a < b && pred(s[a])) ++a;
    while (b > a && pred(s[b - 1])) --b;
    // Text with nothing to trim comes back byte for byte, ill-formed sequences included; once
    // something is trimmed, the result is re-encoded from the decoded scalars.
    if (a == 0 && b == s.size()) return std::string(text);
    return toUTF8(std::u32string_view(s).substr(a, b - a));
}
}  // namespace

std::string trimWhitespace(std::string_view text) { return scanTrimmed(text, isWhitespace); }
std::string trimSpacesAndTabs(std::string_view text) { return scanTrimmed(text, isSpaceOrTab); }

// The result holds at least one piece, an empty one for empty text, so callers may take element 0
// unchecked.
std::vector<std::string> splitKeepingEmpty(std::string_view text, char separator, std::size_t maxPieces) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        // When one piece is left to fill, it takes the rest, separators included: "a:b:c" with a
        // limit of 2 gives "a" and "b:c".
        if (maxPieces > 0 && pieces.size() + 1 == maxPieces) {
            pieces.emplace_back(text.substr(start));
            break;
        }
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            break;
        }
        pieces.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
    return pieces;
}

std::vector<std::string> splitDroppingEmpty(std::string_view text, std::string_view separators) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Runs one step past the last character so that the end closes the final piece like a
    // separator; the size test must come first to keep the index in range. Each character of
    // `separators` splits on its own.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
            if (i > start) pieces.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

std::string replacingAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (true) {
        // An empty `from` would match without advancing and the loop would not end. Inserted text
        // is not searched again, as `start` moves through the input only.
        const std::size_t at = text.find(from, start);
        if (at == std::string_view::npos) break;
        out.append(text.substr(start, at - start));
        out.append(to);
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

std::string removingOverrideBlocks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (true) {
        const std::size_t open = text.find('{', start);
        // The first closing brace ends the block even if another one opened inside it: "a{b{c}d"
        // becomes "ad".
        const std::size_t close = open == std::string_view::npos ? open : text.find('}', open + 1);
        if (close == std::string_view::npos) break;  // no block closes after here
        out.append(text.substr(start, open - start));
        start = close + 1;
    }
    out.append(text.substr(start));
    return out;
}

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Only A to Z change, whatever the locale; the bytes of multi-byte characters pass
        // through.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool isValidUTF8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t extra = 0;
        char32_t value = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            value = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            value = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            value = c & 0x07;
        } else {
            return false;
        }
        // The sequence's last byte sits at i + extra, so a character cut off by the end of the
        // text is refused before it is read.
        if (i + extra >= n) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            value = (value << 6) | (cc & 0x3F);
        }
        // The smallest value that needs each sequence length, indexed by `extra`. C0 80 decodes to
        // 0, below 0x80, and so is refused as overlong.
        static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (value < minimum[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace halvex::subtitles_detail
