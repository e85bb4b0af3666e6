/*
 * Turns parsed JSON into typed values, or throws a DecodingError with the path of the value that
 * failed. The required readers look a member up first and then hand it to the type check with the
 * member's own path, so an absent key, a null and a wrong type are reported at the same place. No
 * state is kept between calls. References and pointers handed back point into the caller's JSON
 * value, so that value must outlive them and stay unchanged.
 */
#include "Platform/Foundation/JSONDecoding.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "Platform/Foundation/DecodingError.h"

namespace platform {

namespace {

[[noreturn]] void typeMismatchAt(const std::string& path) {
    throw DecodingError(DecodingError::Kind::typeMismatch, path);
}

}  // namespace

JSON decodeJSONDocument(std::string_view text) {
    auto parsed = parseJSON(text);
    if (!parsed) throw DecodingError(DecodingError::Kind::dataCorrupted, "");
    return std::move(*parsed);
}

std::string memberCodingPath(const std::string& path, std::string_view key) {
    // An empty path means the top level and gets no leading dot: "" and "works" give "works",
    // while "works[3]" and "digest" give "works[3].digest".
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::string elementCodingPath(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

const JSON& decodeJSONObject(const JSON& value, const std::string& path) {
    if (!value.is_object()) typeMismatchAt(path);
    return value;
}

const JSON& decodeJSONArray(const JSON& value, const std::string& path) {
    if (!value.is_array()) typeMismatchAt(path);
    return value;
}

const JSON& requiredJSONMember(const JSON& object, std::string_view key, const std::string& path) {
    // Checked before the lookup because find() on a non-object just returns end(), which would be
    // reported as a missing key instead of a type mismatch.
    decodeJSONObject(object, path);
    auto found = object.find(key);
    if (found == object.end()) throw DecodingError(DecodingError::Kind::keyNotFound, memberCodingPath(path, key));
    if (found->is_null()) throw DecodingError(DecodingError::Kind::valueNotFound, memberCodingPath(path, key));
    return *found;
}

const JSON* optionalJSONMember(const JSON& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

std::string decodeJSONText(const JSON& value, const std::string& path) {
    if (!value.is_string()) typeMismatchAt(path);
    return value.get<std::string>();
}

bool decodeJSONBool(const JSON& value, const std::string& path) {
    if (!value.is_boolean()) typeMismatchAt(path);
    return value.get<bool>();
}

double decodeJSONNumber(const JSON& value, const std::string& path) {
    if (!value.is_number()) typeMismatchAt(path);
    // Integers are converted too, so one beyond 2^53 may come back rounded to the nearest double.
    return value.get<double>();
}

std::int64_t decodeJSONInteger(const JSON& value, const std::string& path, std::int64_t minimum, std::int64_t maximum) {
    // The unsigned case has to come first, since is_number_integer() is also true for unsigned
    // values.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        // A negative maximum would turn into a huge unsigned number in the cast, so its sign is
        // tested first. With the default limits, 9223372036854775808 fails the second test and
        // ends in the type mismatch below.
        if (maximum >= 0 && n <= static_cast<std::uint64_t>(maximum) && static_cast<std::int64_t>(n) >= minimum)
            return static_cast<std::int64_t>(n);
    } else if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n >= minimum && n <= maximum) return n;
    }
    typeMismatchAt(path);
}

std::int64_t decodeJSONWholeNumber(const JSON& value, const std::string& path) {
    if (!value.is_number_float()) return decodeJSONInteger(value, path);
    const double d = value.get<double>();
    // The upper literal is 2^63 as a double and is excluded, the lower is -2^63 and is allowed.
    // Outside that range the cast below would be undefined. 12.0 passes, 12.5 differs from its
    // truncation and is refused.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
        typeMismatchAt(path);
    return static_cast<std::int64_t>(d);
}

std::string requiredJSONText(const JSON& object, std::string_view key, const std::string& path) {
    return decodeJSONText(requiredJSONMember(object, key, path), memberCodingPath(path, key));
}

bool requiredJSONBool(const JSON& object, std::string_view key, const std::string& path) {
    return decodeJSONBool(requiredJSONMember(object, key, path), memberCodingPath(path, key));
}

std::int64_t requiredJSONWholeNumber(const JSON& object, std::string_view key, const std::string& path) {
    return decodeJSONWholeNumber(requiredJSONMember(object, key, path), memberCodingPath(path, key));
}

void forEachJSONElement(const JSON& value, const std::string& path,
                        const std::function<void(const JSON& element, const std::string& elementPath)>& decode) {
    decodeJSONArray(value, path);
    for (std::size_t i = 0; i < value.size(); ++i) decode(value[i], elementCodingPath(path, i));
}

std::vector<std::string> decodeJSONTexts(const JSON& value, const std::string& path) {
    return decodeJSONElements<std::string>(value, path, decodeJSONText);
}

}  // namespace platform
