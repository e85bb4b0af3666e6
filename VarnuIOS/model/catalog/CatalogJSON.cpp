/*
 * Finds members through one shared lookup and lets each public reader add only its own type check.
 * A wrong type, a missing key and a parent that is not an object therefore all give the same empty
 * result.
 */
#include "VarnuIOS/model/catalog/CatalogJSON.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace varnu {

using platform::JSON;

namespace {
// The pointer aims into `object`, so it, like what jsonObject and jsonArray return, lasts only
// while that document lives unchanged.
const JSON* member(const JSON& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}
}  // namespace

std::optional<std::int64_t> jsonInteger(const JSON& value) {
    // is_number_integer() is also true for unsigned values, so they are kept out here and
    // range-checked below; 9223372036854775808 would otherwise come out negative.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(n);
    }
    return std::nullopt;
}

std::optional<std::int64_t> jsonInteger(const JSON& object, std::string_view key) {
    const JSON* value = member(object, key);
    return value ? jsonInteger(*value) : std::nullopt;
}

std::optional<std::string> jsonText(const JSON& object, std::string_view key) {
    const JSON* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

const JSON* jsonObject(const JSON& object, std::string_view key) {
    const JSON* value = member(object, key);
    return value && value->is_object() ? value : nullptr;
}

const JSON* jsonArray(const JSON& object, std::string_view key) {
    const JSON* value = member(object, key);
    return value && value->is_array() ? value : nullptr;
}

}  // namespace varnu
