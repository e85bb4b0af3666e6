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

// Readers of keyed forms whose every key may be missing or null (the field keeps its default) but
// not of another type: `read("key", field)` for text, integer, flag and number fields.
class Defaulted {
public:
    explicit Defaulted(const platform::JSON& object) : object_(object) {
        if (!object.is_object()) throw Invalid{};
    }
    void operator()(const char* key, std::string& field) const {
        if (auto v = optional(object_, key, asText)) field = std::move(*v);
    }
    void operator()(const char* key, std::int64_t& field) const {
        if (auto v = optional(object_, key, asInteger)) field = *v;
    }
    void operator()(const char* key, bool& field) const {
        if (auto v = optional(object_, key, asFlag)) field = *v;
    }
    void operator()(const char* key, double& field) const {
        if (auto v = optional(object_, key, asNumber)) field = *v;
    }
    void operator()(const char* key, float& field) const {
        if (auto v = optional(object_, key, asNumber)) field = static_cast<float>(*v);
    }

private:
    const platform::JSON& object_;
};

// Reads a nested record through its own fromJSON, failing the outer one when it fails.
template <class Record>
Record record(const platform::JSON& value) {
    auto read = Record::fromJSON(value);
    if (!read) throw Invalid{};
    return std::move(*read);
}

// The records' stored forms as a JSON array, in order.
template <class Record>
platform::JSON array(const std::vector<Record>& records) {
    platform::JSON list = platform::JSON::array();
    for (const auto& record : records) list.push_back(record.toJSON());
    return list;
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

// Bytes holding one stored record: parsed, then read; none when they are no JSON or the reader fails.
template <class Read>
auto decodeData(const platform::Data& bytes, Read read) -> std::optional<decltype(read(std::declval<const platform::JSON&>()))> {
    auto json = platform::parseJSON(bytes);
    if (!json) return std::nullopt;
    return decode([&] { return read(*json); });
}

}  // namespace varnu::stored
