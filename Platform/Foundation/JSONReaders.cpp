/*
 * Reads loosely typed JSON values into optionals by switching on the kind of value actually
 * present. The forms that take a key go through member(), which finds the value with jsonMember
 * and passes it to the form that takes a value, so the conversion rules exist in one place. An
 * empty result does not tell a missing member from a null or an unreadable one. Callers that need
 * the difference must look at the object themselves.
 */
#include "Platform/Foundation/JSONReaders.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "Platform/Foundation/JSONEncoder.h"

namespace platform {
namespace {

std::optional<std::int64_t> int64FromDouble(double value) {
    // NaN has to be caught here: it compares false with both limits below and would reach the
    // cast, which is undefined for it.
    if (!std::isfinite(value)) return std::nullopt;
    double truncated = std::trunc(value);
    // 2^63 is exactly representable; everything below it fits.
    if (truncated >= 9223372036854775808.0 || truncated < -9223372036854775808.0) return std::nullopt;
    // The fraction is dropped toward zero: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<std::int64_t>(truncated);
}

// T appears only in the return type, so callers must name it. They pass lambdas because the reader
// names are overloaded and can't be deduced as Read.
template <typename T, typename Read>
std::optional<T> member(const JSON& object, std::string_view key, Read read) {
    const JSON* value = jsonMember(object, key);
    if (!value) return std::nullopt;
    return read(*value);
}

}  // namespace

const JSON* jsonMember(const JSON& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    // Points into `object`, so it is valid only while that object lives and the member isn't
    // removed or replaced.
    return &*it;
}

std::optional<std::string> readJSONText(const JSON& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

std::optional<std::string> readJSONTextOrNumber(const JSON& value) {
    switch (value.type()) {
        case JSON::value_t::string: return value.get<std::string>();
        case JSON::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
        case JSON::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
        case JSON::value_t::number_float: {
            double d = value.get<double>();
            // numberText throws for NaN and infinities; testing first turns that into an empty
            // result.
            if (!std::isfinite(d)) return std::nullopt;
            return JSONEncoder::numberText(d);
        }
        default: return std::nullopt;
    }
}

std::optional<std::int64_t> readJSONInt64(const JSON& value) {
    switch (value.type()) {
        case JSON::value_t::boolean: return value.get<bool>() ? 1 : 0;
        case JSON::value_t::number_integer: return value.get<std::int64_t>();
        case JSON::value_t::number_unsigned: {
            auto u = value.get<std::uint64_t>();
            // Without this test a value above the signed maximum would wrap to a negative number.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        case JSON::value_t::number_float: return int64FromDouble(value.get<double>());
        // Texts are held to a stricter form than numbers: the number 12.0 gives 12, the text
        // "12.0" gives nothing.
        case JSON::value_t::string: return parseStrictDecimalInt64(value.get_ref<const std::string&>());
        default: return std::nullopt;
    }
}

std::optional<double> readJSONDouble(const JSON& value) {
    switch (value.type()) {
        case JSON::value_t::boolean: return value.get<bool>() ? 1.0 : 0.0;
        case JSON::value_t::number_integer: return static_cast<double>(value.get<std::int64_t>());
        case JSON::value_t::number_unsigned: return static_cast<double>(value.get<std::uint64_t>());
        case JSON::value_t::number_float: return value.get<double>();
        case JSON::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            std::string_view view = text;
            // from_chars doesn't accept a leading plus sign, so it is removed first: "+1.5" is
            // read as "1.5".
            if (!view.empty() && view[0] == '+') view.remove_prefix(1);
            // Requiring a digit, minus or point at the start refuses blanks and also "inf" and
            // "nan", which from_chars would take as numbers.
            if (view.empty() || !(std::isdigit(static_cast<unsigned char>(view[0])) || view[0] == '-' || view[0] == '.'))
                return std::nullopt;
            double out = 0;
            auto [ptr, ec] = std::from_chars(view.data(), view.data() + view.size(), out);
            // Three ways to fail: no number or one out of range ("1e999"), characters left over
            // ("12abc" stops at the "a"), and "-inf", which gets past the first-character test.
            if (ec != std::errc() || ptr != view.data() + view.size() || !std::isfinite(out)) return std::nullopt;
            return out;
        }
        default: return std::nullopt;
    }
}

std::optional<bool> readJSONBool(const JSON& value) {
    switch (value.type()) {
        case JSON::value_t::boolean: return value.get<bool>();
        case JSON::value_t::number_integer: return value.get<std::int64_t>() != 0;
        case JSON::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
        case JSON::value_t::number_float: return value.get<double>() != 0;
        case JSON::value_t::string: {
            std::string lower = value.get<std::string>();
            // The lambda takes an unsigned char because tolower is undefined for negative values
            // other than EOF, which non-ASCII bytes would be where char is signed.
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            // The whole text must match: "YES" is true, but "yes " with a blank or "2" gives
            // nothing, although the number 2 is true.
            if (lower == "true" || lower == "1" || lower == "yes") return true;
            if (lower == "false" || lower == "0" || lower == "no") return false;
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

std::optional<bool> readJSONNumberFlag(const JSON& value) {
    // Texts are turned away before readJSONBool could accept "true" or "1"; the other kinds follow
    // its rules, so arrays and objects still give nothing.
    if (value.is_string()) return std::nullopt;
    return readJSONBool(value);
}

std::optional<bool> readJSONNumberFlag(const JSON& object, std::string_view key) {
    return member<bool>(object, key, [](const JSON& v) { return readJSONNumberFlag(v); });
}

std::optional<std::string> readJSONText(const JSON& object, std::string_view key) {
    return member<std::string>(object, key, [](const JSON& v) { return readJSONText(v); });
}
std::optional<std::string> readJSONTextOrNumber(const JSON& object, std::string_view key) {
    return member<std::string>(object, key, [](const JSON& v) { return readJSONTextOrNumber(v); });
}
std::optional<std::int64_t> readJSONInt64(const JSON& object, std::string_view key) {
    return member<std::int64_t>(object, key, [](const JSON& v) { return readJSONInt64(v); });
}
std::optional<double> readJSONDouble(const JSON& object, std::string_view key) {
    return member<double>(object, key, [](const JSON& v) { return readJSONDouble(v); });
}
std::optional<bool> readJSONBool(const JSON& object, std::string_view key) {
    return member<bool>(object, key, [](const JSON& v) { return readJSONBool(v); });
}

}  // namespace platform
