/*
 * Writes a JSON value as text by walking it recursively and appending to a single string.
 * encodeToString creates that string and a Writer that holds references to it and to the
 * formatting, so a Writer must not outlive either. Containers call back into write() with a
 * greater depth, which matters only for the indent. If a value deep inside is refused, the
 * exception discards the partial text, and the caller gets no output at all.
 */
#include "Platform/Foundation/JSONEncoder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "Platform/Foundation/UTF8Validation.h"

namespace platform {
namespace {

class Writer {
public:
    Writer(const JSONEncoder::OutputFormatting& format, std::string& out) : format_(format), out_(out) {}

    void write(const JSON& value, int depth) {
        switch (value.type()) {
            case JSON::value_t::null:
                out_ += "null";
                break;
            case JSON::value_t::boolean:
                out_ += value.get<bool>() ? "true" : "false";
                break;
            case JSON::value_t::number_integer:
                out_ += std::to_string(value.get<std::int64_t>());
                break;
            // Kept apart from the signed case so that values above the signed maximum, such as
            // 18446744073709551615, are printed as they are and not as negative numbers.
            case JSON::value_t::number_unsigned:
                out_ += std::to_string(value.get<std::uint64_t>());
                break;
            case JSON::value_t::number_float:
                out_ += JSONEncoder::numberText(value.get<double>());
                break;
            case JSON::value_t::string:
                writeString(value.get_ref<const std::string&>());
                break;
            case JSON::value_t::array:
                writeArray(value, depth);
                break;
            case JSON::value_t::object:
                writeObject(value, depth);
                break;
            // Reached by binary and discarded values, which have no JSON text.
            default:
                throw JSONEncoder::InvalidValue("JSON value of a kind that cannot be written");
        }
    }

private:
    void newline(int depth) {
        // In compact form this adds nothing, so the container writers can call it unconditionally.
        // Pretty-printed, depth 2 gives a line feed and four spaces.
        if (!format_.prettyPrinted) return;
        out_ += '\n';
        out_.append(static_cast<size_t>(depth) * 2, ' ');
    }

    void writeArray(const JSON& value, int depth) {
        // Returning early keeps an empty array as "[]" when pretty-printed; the code below would
        // put a line break between the brackets.
        if (value.empty()) {
            out_ += "[]";
            return;
        }
        out_ += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out_ += ',';
            first = false;
            newline(depth + 1);
            write(element, depth + 1);
        }
        // Back at the container's own depth, so the closing bracket lines up with the line that
        // opened it: [1] at depth 0 puts 1 after two spaces and "]" at the margin.
        newline(depth);
        out_ += ']';
    }

    void writeObject(const JSON& value, int depth) {
        if (value.empty()) {
            out_ += "{}";
            return;
        }
        // The pointers refer to keys owned by the value, which isn't changed while they are in
        // use, so sorting moves no strings.
        std::vector<const std::string*> keys;
        keys.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
        if (format_.sortedKeys) {
            std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
        }
        out_ += '{';
        bool first = true;
        for (const std::string* key : keys) {
            if (!first) out_ += ',';
            first = false;
            newline(depth + 1);
            writeString(*key);
            out_ += format_.prettyPrinted ? " : " : ":";
            write(value.at(*key), depth + 1);
        }
        newline(depth);
        out_ += '}';
    }

    void writeString(const std::string& text) {
        // The whole text is checked before its first byte is written, which lets the loop below
        // copy the bytes of multi-byte characters one at a time. Object keys come through here as
        // well, so a malformed key is refused too.
        if (!detail::isValidUTF8(text)) throw JSONEncoder::InvalidValue("JSON text that is not valid UTF-8");
        static constexpr char kHex[] = "0123456789abcdef";
        out_ += '"';
        for (char c : text) {
            switch (c) {
                case '"': out_ += "\\\""; break;
                case '\\': out_ += "\\\\"; break;
                case '/': out_ += format_.withoutEscapingSlashes ? "/" : "\\/"; break;
                case '\b': out_ += "\\b"; break;
                case '\f': out_ += "\\f"; break;
                case '\n': out_ += "\\n"; break;
                case '\r': out_ += "\\r"; break;
                case '\t': out_ += "\\t"; break;
                default: {
                    auto u = static_cast<unsigned char>(c);
                    if (u < 0x20) {
                        out_ += "\\u00";
                        out_ += kHex[u >> 4];
                        out_ += kHex[u & 0xF];
                    } else {
                        out_ += c;
                    }
                }
            }
        }
        out_ += '"';
    }

    const JSONEncoder::OutputFormatting& format_;
    std::string& out_;
};

}  // namespace

std::string JSONEncoder::numberText(double value) {
    if (!std::isfinite(value)) throw InvalidValue("JSON number that is not finite");
    // Both zeros compare equal to 0, so only the sign bit tells them apart.
    if (value == 0) return std::signbit(value) ? "-0" : "0";

    // Shortest round-trip digits and the exponent of the first digit.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    // to_chars writes no terminating zero, so the length comes from the end pointer it returns.
    std::string_view sci(buffer, static_cast<size_t>(result.ptr - buffer));
    bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    size_t e = sci.find('e');
    // Digits without the point, to be placed anew below: 1234.5 arrives as "1.2345e+03" and leaves
    // digits "12345" and exponent 3.
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());

    std::string out = negative ? "-" : "";
    // The lower limit is on the decimal exponent, the upper on the value itself: 2^54 exactly is
    // still written in full, the next double above it is not.
    if (exponent < -4 || std::fabs(value) > 0x1.0p54) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        std::string magnitude = std::to_string(std::abs(exponent));
        // The exponent has at least two digits: 0.00001 gives "1e-05", while 1.5e20 gives
        // "1.5e+20".
        if (magnitude.size() < 2) out += '0';
        out += magnitude;
        return out;
    }
    if (exponent >= 0) {
        // An exponent of 3 means four digits before the point: "12345" becomes "1234.5", and "15"
        // is filled up with zeros to "1500".
        auto integerDigits = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= integerDigits) {
            out += digits;
            out.append(integerDigits - digits.size(), '0');
        } else {
            out += digits.substr(0, integerDigits);
            out += '.';
            out += digits.substr(integerDigits);
        }
    } else {
        out += "0.";
        // The exponent is -4 to -1 here, so at most three zeros follow the point: 0.00025 has
        // digits "25" and exponent -4 and gives "0.00025".
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
    }
    return out;  // integral values carry no ".0": the platform's writer drops it
}

std::string JSONEncoder::encodeToString(const JSON& value) const {
    std::string out;
    Writer(outputFormatting, out).write(value, 0);
    return out;
}

Data JSONEncoder::encode(const JSON& value) const {
    std::string text = encodeToString(value);
    return Data(text.begin(), text.end());
}

}  // namespace platform
