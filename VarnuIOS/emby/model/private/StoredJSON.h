#pragma once
// Private to the Emby records: the strict readers of the app's own stored forms (keyed JSON
// objects, as the platform's keyed decoder reads them). A required key that is missing, null or of
// another JSON type, and an optional key present with another type, throw Invalid; the record's
// fromJSON() catches it and gives none. Integers are JSON integers (an integral double within the
// signed 64-bit range counts; booleans do not); flags are JSON booleans only.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"

namespace varnu::stored {

struct Invalid {};

inline const platform::JSON* find(const platform::JSON& object, const char* key) {
    if (!object.is_object()) throw Invalid{};
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

inline const platform::JSON& require(const platform::JSON& object, const char* key) {
    const platform::JSON* value = find(object, key);
    if (!value) throw Invalid{};
    return *value;
}

inline std::string asText(const platform::JSON& value) {
    if (!value.is_string()) throw Invalid{};
    return value.get<std::string>();
}

inline std::int64_t asInteger(const platform::JSON& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) throw Invalid{};
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) throw Invalid{};
        return static_cast<std::int64_t>(d);
    }
    throw Invalid{};
}

inline bool asFlag(const platform::JSON& value) {
    if (!value.is_boolean()) throw Invalid{};
    return value.get<bool>();
}

inline double asNumber(const platform::JSON& value) {
    if (!value.is_number()) throw Invalid{};
    return value.get<double>();
}

inline std::string text(const platform::JSON& o, const char* key) { return asText(require(o, key)); }
inline std::int64_t integer(const platform::JSON& o, const char* key) { return asInteger(require(o, key)); }
inline bool flag(const platform::JSON& o, const char* key) { return asFlag(require(o, key)); }

template <class Read>
auto optional(const platform::JSON& o, const char* key, Read read) -> std::optional<decltype(read(o))> {
    const platform::JSON* value = find(o, key);
    if (!value) return std::nullopt;
    return read(*value);
}

template <class Read>
auto list(const platform::JSON& value, Read read) -> std::vector<decltype(read(value))> {
    if (!value.is_array()) throw Invalid{};
    std::vector<decltype(read(value))> out;
    out.reserve(value.size());
    for (const auto& element : value) out.push_back(read(element));
    return out;
}

inline std::vector<std::string> textList(const platform::JSON& value) { return list(value, asText); }

inline std::map<std::string, std::string> textMap(const platform::JSON& value) {
    if (!value.is_object()) throw Invalid{};
    std::map<std::string, std::string> out;
    for (auto it = value.begin(); it != value.end(); ++it) out.emplace(it.key(), asText(it.value()));
    return out;
}

// Reads a nested record through its own fromJSON, failing the outer one when it fails.
template <class Record>
Record record(const platform::JSON& value) {
    auto read = Record::fromJSON(value);
    if (!read) throw Invalid{};
    return std::move(*read);
}

// Runs a reader of a whole record; none when it threw Invalid.
template <class Read>
auto decode(Read read) -> std::optional<decltype(read())> {
    try {
        return read();
    } catch (const Invalid&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace varnu::stored
