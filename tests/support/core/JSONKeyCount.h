#pragma once
// The number of object members in a JSON value at any depth: what a reader of the text met as keys
// when no object gave a key twice (the value keeps one member per key).
#include <nlohmann/json.hpp>

#include <cstddef>

namespace varnu::testing {

inline std::size_t jsonKeyCount(const nlohmann::json& value) {
    std::size_t count = 0;
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) count += 1 + jsonKeyCount(member);
    } else if (value.is_array()) {
        for (const auto& element : value) count += jsonKeyCount(element);
    }
    return count;
}

}  // namespace varnu::testing
