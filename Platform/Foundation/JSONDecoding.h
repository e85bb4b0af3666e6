#pragma once
// Strict readers for decoding typed records from JSON, as the platform's decoder reads them: a
// required member is present, not null and of its JSON type, or a DecodingError names the coding
// path where it failed ("works[3].digest"). Unlike JSONReaders.h nothing is read across types: no
// number from a text, no boolean as a number. Each reader takes the path of the value it reads
// (for a member, the path of its object; "" for the top level). Pure; any thread.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/JSON.h"

namespace platform {

// The JSON of `text` as parseJSON reads it; DecodingError dataCorrupted (at "") when it is no JSON.
JSON decodeJSONDocument(std::string_view text);

// The path of the member `key` of the value at `path`, and of its element `index`.
std::string memberCodingPath(const std::string& path, std::string_view key);
std::string elementCodingPath(const std::string& path, std::size_t index);

// `value` itself when it is an object / an array; DecodingError typeMismatch at `path` otherwise.
const JSON& decodeJSONObject(const JSON& value, const std::string& path);
const JSON& decodeJSONArray(const JSON& value, const std::string& path);

// The member `key` of `object` (at `path`): typeMismatch at `path` when `object` is no object,
// keyNotFound when the key is absent, valueNotFound when its value is null.
const JSON& requiredJSONMember(const JSON& object, std::string_view key, const std::string& path);
// The member `key` of `object`; nullptr when it is absent or null, or `object` is no object.
const JSON* optionalJSONMember(const JSON& object, std::string_view key);

std::string decodeJSONText(const JSON& value, const std::string& path);
bool decodeJSONBool(const JSON& value, const std::string& path);
double decodeJSONNumber(const JSON& value, const std::string& path);  // any JSON number
// A JSON integer within [minimum, maximum].
std::int64_t decodeJSONInteger(const JSON& value, const std::string& path,
                               std::int64_t minimum = std::numeric_limits<std::int64_t>::min(),
                               std::int64_t maximum = std::numeric_limits<std::int64_t>::max());
// A JSON integer, or a floating-point value without a fraction inside the 64-bit range (the
// platform's decoder reads 12.0 as 12); a fraction never.
std::int64_t decodeJSONWholeNumber(const JSON& value, const std::string& path);

// The required member `key` of `object` (at `path`) of the type named.
std::string requiredJSONText(const JSON& object, std::string_view key, const std::string& path);
bool requiredJSONBool(const JSON& object, std::string_view key, const std::string& path);
std::int64_t requiredJSONWholeNumber(const JSON& object, std::string_view key, const std::string& path);

// `decode` called on each element of the array `value` (at `path`) with the element's path.
void forEachJSONElement(const JSON& value, const std::string& path,
                        const std::function<void(const JSON& element, const std::string& elementPath)>& decode);

// The elements of the array `value` (at `path`), each decoded by `decode(element, elementPath)`.
template <class T, class Decode>
std::vector<T> decodeJSONElements(const JSON& value, const std::string& path, Decode decode) {
    std::vector<T> out;
    forEachJSONElement(value, path, [&](const JSON& element, const std::string& elementPath) {
        out.push_back(decode(element, elementPath));
    });
    return out;
}

std::vector<std::string> decodeJSONTexts(const JSON& value, const std::string& path);

}  // namespace platform
