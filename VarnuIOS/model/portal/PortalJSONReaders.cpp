/*
 * Looks up a value in a decoded reply and turns it into a plain C++ value, or into a fallback when
 * it does not fit. Callers first fetch a pointer with jsonValue and hand it to a typed reader;
 * since each reader accepts nullptr, lookups can be nested without checks between them. Number and
 * flag conversion is left to the platform readers, whose empty result becomes the fallback here.
 * Returned pointers stay valid only while the reply lives unchanged.
 */
#include "VarnuIOS/model/portal/PortalJSONReaders.h"

#include <nlohmann/json.hpp>

#include "Platform/Foundation/JSONReaders.h"

namespace varnu {

const platform::JSON* jsonValue(const platform::JSON& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool jsonHasKey(const platform::JSON& object, std::string_view key) { return jsonValue(object, key) != nullptr; }

std::string jsonString(const platform::JSON* value, std::string_view fallback) {
    if (value && value->is_string() && !value->get_ref<const std::string&>().empty())
        return value->get<std::string>();
    return std::string(fallback);
}

std::int64_t jsonInt64(const platform::JSON* value) { return jsonInt64(value, 0); }

std::int64_t jsonInt64(const platform::JSON* value, std::int64_t fallback) {
    if (!value) return fallback;
    return platform::readJSONInt64(*value).value_or(fallback);
}

bool jsonBool(const platform::JSON* value) {
    if (!value) return false;
    return platform::readJSONBool(*value).value_or(false);
}

bool jsonNumberFlag(const platform::JSON* value) {
    if (!value) return false;
    return platform::readJSONNumberFlag(*value).value_or(false);
}

// The library does not count booleans as numbers, hence the second test.
bool jsonIsNumber(const platform::JSON* value) { return value && (value->is_number() || value->is_boolean()); }

std::optional<std::int64_t> jsonNumberInt64(const platform::JSON* value) {
    // This test keeps out decimal texts, which jsonInt64 would accept.
    if (!jsonIsNumber(value)) return std::nullopt;
    return platform::readJSONInt64(*value);
}

const platform::JSON* jsonObjectOrNull(const platform::JSON* value) {
    return value && value->is_object() ? value : nullptr;
}

const platform::JSON& jsonObject(const platform::JSON* value) {
    // Static, so the returned reference outlives the call.
    static const platform::JSON empty = platform::JSON::object();
    return value && value->is_object() ? *value : empty;
}

std::vector<const platform::JSON*> jsonObjectList(const platform::JSON* value) {
    std::vector<const platform::JSON*> out;
    if (!value || !value->is_array()) return out;
    out.reserve(value->size());
    for (const auto& element : *value) {
        // Drops the elements already collected too: [{}, 3] gives an empty list, not one element.
        if (!element.is_object()) return {};
        out.push_back(&element);
    }
    return out;
}

bool isJSONObjectList(const platform::JSON* value) {
    if (!value || !value->is_array()) return false;
    for (const auto& element : *value)
        if (!element.is_object()) return false;
    return true;
}

// Callers rely on this before taking string references from the elements.
bool isJSONTextList(const platform::JSON* value) {
    if (!value || !value->is_array()) return false;
    for (const auto& element : *value)
        if (!element.is_string()) return false;
    return true;
}

}  // namespace varnu
