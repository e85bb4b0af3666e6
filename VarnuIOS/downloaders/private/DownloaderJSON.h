#pragma once
// The reading convention of download-client replies, private to DownloaderClient's sources: a
// number member is used when it holds a JSON number (true and false count as 1 and 0), integers
// truncated toward zero and held within 64 bits; a text member only when it holds a JSON string.
// Anything else (missing, null, numeric text, array, object) gives the caller's default.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/downloaders/DownloaderClient.h"
#include "VarnuIOS/downloaders/DownloaderError.h"
#include "VarnuIOS/downloaders/private/DownloaderText.h"

namespace varnu::downloader {

inline const platform::JSON* member(const platform::JSON& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

inline std::optional<double> number(const platform::JSON* value) {
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
    if (value->is_number_integer() && value->is_number_unsigned()) return static_cast<double>(value->get<std::uint64_t>());
    if (value->is_number_integer()) return static_cast<double>(value->get<std::int64_t>());
    if (value->is_number_float()) return value->get<double>();
    return std::nullopt;
}

inline std::optional<std::int64_t> integer(const platform::JSON* value) {
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_number_unsigned()) {
        auto v = value->get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                                          : static_cast<std::int64_t>(v);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        double d = std::trunc(value->get<double>());
        if (std::isnan(d)) return std::nullopt;
        if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
        if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

inline std::optional<std::string> text(const platform::JSON* value) {
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

inline std::int64_t integer(const platform::JSON& object, std::string_view key, std::int64_t fallback) {
    return integer(member(object, key)).value_or(fallback);
}
inline double real(const platform::JSON& object, std::string_view key, double fallback) {
    return number(member(object, key)).value_or(fallback);
}
inline std::string text(const platform::JSON& object, std::string_view key, std::string fallback = {}) {
    auto value = text(member(object, key));
    return value ? std::move(*value) : std::move(fallback);
}
inline bool flag(const platform::JSON& object, std::string_view key, bool fallback) {
    auto value = number(member(object, key));
    return value ? *value != 0 : fallback;
}

// The member when it is an object, else an empty object.
inline platform::JSON objectOrEmpty(const platform::JSON* value) {
    return value && value->is_object() ? *value : platform::JSON::object();
}

// The elements of an array whose every element is an object; empty for anything else.
inline std::vector<const platform::JSON*> objectList(const platform::JSON* value) {
    std::vector<const platform::JSON*> list;
    if (!value || !value->is_array()) return list;
    for (const auto& element : *value) {
        if (!element.is_object()) return {};
        list.push_back(&element);
    }
    return list;
}

// The JSON of a reply body; DownloaderError for a body that is not JSON.
inline platform::JSON parseReply(const platform::Data& body) {
    auto parsed = platform::parseJSON(body);
    if (!parsed) throw DownloaderError(std::string(DownloaderClient::unparsableReply));
    return std::move(*parsed);
}

// A ratio or progress as a finite number within its range.
inline double clamped(double value, double low, double high) {
    if (std::isnan(value) || value < low) return low;
    return value > high ? high : value;
}

// The value of a strict decimal text (optional sign, digits only, 64-bit range).
std::optional<std::int64_t> strictDecimal(std::string_view text);
// A query value with every character outside the unreserved set percent-encoded.
std::string queryValue(std::string_view text);
// Standard base64 with padding, no line breaks.
std::string base64(const platform::Data& bytes);

}  // namespace varnu::downloader
