#pragma once
// One pass over a JSON text that builds no value: it accepts exactly the texts parseJSON (JSON.h)
// accepts and reports each token to a visitor as it goes, with strings as slices of the text. A
// reader that needs a few fields of a large document (or only to know that it is JSON) keeps what
// it wants and pays for no tree. Header-only so the visitor's calls inline; pure; any thread.
//
// Acceptance, as the platform's reader has it: one value (top-level scalars too) after an optional
// UTF-8 byte order mark, nothing but white space (space, tab, line feed, carriage return) after it;
// strings of well-formed UTF-8 without raw control characters, escapes as JSON has them with
// surrogate escapes in pairs; numbers in JSON's grammar that stay finite as doubles; arrays and
// objects nested at most largestJSONNesting deep; no raw zero byte anywhere.
//
// The visitor has these members (any may do nothing):
//   void beginObject(); void endObject(); void beginArray(); void endArray();
//   void key(const platform::JSONText&); void string(const platform::JSONText&);
//   void number(std::string_view token, bool integer);  // `integer`: no fraction, no exponent
//   void literal(platform::JSONLiteral);
// Calls stop at the first fault; a false result then says the text is not JSON (what the visitor
// got until then is of no use).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Platform/Foundation/JSON.h"

namespace platform {

enum class JSONLiteral { null, falseValue, trueValue };

// A string of the text: its raw characters between the quotes, escapes as written.
struct JSONText {
    std::string_view raw;
    bool escaped = false;  // holds a backslash: decoded() differs from raw

    // The decoded characters (UTF-8). Only for texts the scanner accepted.
    std::string decoded() const;
    // Appends decoded() to `out`.
    void appendTo(std::string& out) const;
    bool operator==(std::string_view plain) const { return !escaped ? raw == plain : decoded() == plain; }
};

namespace json_scan_detail {

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits at p (p + 4 <= end checked by the caller); -1 when one is not hex.
inline int hex4(const char* p) {
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexValue(p[i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Whether a number token (valid in JSON's grammar) stays finite as a double, as the platform's
// reader requires (it reads integers beyond 64 bits as doubles too).
bool isFiniteNumber(std::string_view token);

template <class Visitor>
class Scanner {
public:
    Scanner(std::string_view text, Visitor& visitor)
        : p_(text.data()), end_(text.data() + text.size()), visitor_(visitor) {}

    bool run() {
        if (end_ - p_ >= 1 && static_cast<unsigned char>(*p_) == 0xEF) {
            if (end_ - p_ < 3 || static_cast<unsigned char>(p_[1]) != 0xBB || static_cast<unsigned char>(p_[2]) != 0xBF)
                return false;
            p_ += 3;
        }
        skipSpace();
        if (!value(0)) return false;
        skipSpace();
        return p_ == end_;
    }

private:
    void skipSpace() {
        while (p_ < end_ && isSpace(*p_)) ++p_;
    }

    bool value(std::size_t depth) {
        if (p_ >= end_) return false;
        switch (*p_) {
            case '{': return container(depth + 1, true);
            case '[': return container(depth + 1, false);
            case '"': {
                JSONText text;
                if (!string(text)) return false;
                visitor_.string(text);
                return true;
            }
            case 't': return literal("true", JSONLiteral::trueValue);
            case 'f': return literal("false", JSONLiteral::falseValue);
            case 'n': return literal("null", JSONLiteral::null);
            default: return number();
        }
    }

    bool literal(std::string_view word, JSONLiteral kind) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        visitor_.literal(kind);
        return true;
    }

    // An object or an array at p_ (its opening bracket), its members or elements one by one.
    bool container(std::size_t depth, bool isObject) {
        if (depth > largestJSONNesting) return false;
        const char close = isObject ? '}' : ']';
        ++p_;
        isObject ? visitor_.beginObject() : visitor_.beginArray();
        skipSpace();
        bool first = true;
        while (true) {
            if (first && p_ < end_ && *p_ == close) break;  // empty
            first = false;
            if (isObject) {
                if (p_ >= end_ || *p_ != '"') return false;
                JSONText key;
                if (!string(key)) return false;
                visitor_.key(key);
                skipSpace();
                if (p_ >= end_ || *p_ != ':') return false;
                ++p_;
                skipSpace();
            }
            if (!value(depth)) return false;
            skipSpace();
            if (p_ >= end_) return false;
            if (*p_ == close) break;
            if (*p_ != ',') return false;
            ++p_;
            skipSpace();
        }
        ++p_;
        isObject ? visitor_.endObject() : visitor_.endArray();
        return true;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    bool number() {
        const char* start = p_;
        bool integer = true;
        if (p_ < end_ && *p_ == '-') ++p_;
        if (p_ >= end_) return false;
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && isDigit(*p_)) ++p_;
        } else {
            return false;
        }
        if (p_ < end_ && *p_ == '.') {
            integer = false;
            ++p_;
            if (p_ >= end_ || !isDigit(*p_)) return false;
            while (p_ < end_ && isDigit(*p_)) ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            integer = false;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ >= end_ || !isDigit(*p_)) return false;
            while (p_ < end_ && isDigit(*p_)) ++p_;
        }
        const std::string_view token(start, static_cast<std::size_t>(p_ - start));
        // 18 digits always fit a 64-bit integer; anything longer or with a fraction or exponent
        // is read as a double by the platform's reader, which refuses one that overflows.
        if ((!integer || token.size() > 18) && !isFiniteNumber(token)) return false;
        visitor_.number(token, integer);
        return true;
    }

    // A string at p_ (its opening quote): checked and given as a slice; p_ moves past it.
    bool string(JSONText& text) {
        ++p_;
        const char* start = p_;
        bool escaped = false;
        while (true) {
            // The plain run: printable ASCII other than the quote and the backslash.
            while (p_ < end_) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
                ++p_;
            }
            if (p_ >= end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') break;
            if (c < 0x20) return false;
            if (c == '\\') {
                escaped = true;
                if (!escape()) return false;
                continue;
            }
            if (!utf8()) return false;
        }
        text.raw = std::string_view(start, static_cast<std::size_t>(p_ - start));
        text.escaped = escaped;
        ++p_;  // the closing quote
        return true;
    }

    bool escape() {
        ++p_;  // the backslash
        if (p_ >= end_) return false;
        switch (*p_) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't': ++p_; return true;
            case 'u': break;
            default: return false;
        }
        ++p_;
        if (end_ - p_ < 4) return false;
        const int unit = hex4(p_);
        if (unit < 0) return false;
        p_ += 4;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low half with no high half before it
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
            const int low = hex4(p_ + 2);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            p_ += 6;
        }
        return true;
    }

    // One multi-byte UTF-8 sequence at p_, well-formed (no overlong form, no surrogate, at most
    // U+10FFFF).
    bool utf8() {
        const auto byte = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
        const auto continuation = [&](std::ptrdiff_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
            return p_ + i < end_ && byte(i) >= low && byte(i) <= high;
        };
        const unsigned char lead = byte(0);
        if (lead >= 0xC2 && lead <= 0xDF) {
            if (!continuation(1)) return false;
            p_ += 2;
        } else if (lead == 0xE0) {
            if (!continuation(1, 0xA0) || !continuation(2)) return false;
            p_ += 3;
        } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            if (!continuation(1) || !continuation(2)) return false;
            p_ += 3;
        } else if (lead == 0xED) {
            if (!continuation(1, 0x80, 0x9F) || !continuation(2)) return false;
            p_ += 3;
        } else if (lead == 0xF0) {
            if (!continuation(1, 0x90) || !continuation(2) || !continuation(3)) return false;
            p_ += 4;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            if (!continuation(1) || !continuation(2) || !continuation(3)) return false;
            p_ += 4;
        } else if (lead == 0xF4) {
            if (!continuation(1, 0x80, 0x8F) || !continuation(2) || !continuation(3)) return false;
            p_ += 4;
        } else {
            return false;
        }
        return true;
    }

    const char* p_;
    const char* end_;
    Visitor& visitor_;
};

}  // namespace json_scan_detail

// A visitor that keeps nothing: scanJSON(text, ignored) only checks the text.
struct JSONIgnoringVisitor {
    void beginObject() {}
    void endObject() {}
    void beginArray() {}
    void endArray() {}
    void key(const JSONText&) {}
    void string(const JSONText&) {}
    void number(std::string_view, bool) {}
    void literal(JSONLiteral) {}
};

// Scans `text`, reporting its tokens to `visitor`; false when the text is not JSON as parseJSON
// takes it.
template <class Visitor>
bool scanJSON(std::string_view text, Visitor& visitor) {
    return json_scan_detail::Scanner<Visitor>(text, visitor).run();
}

// Whether parseJSON would accept `text`, without building its value.
bool isJSON(std::string_view text);

}  // namespace platform
