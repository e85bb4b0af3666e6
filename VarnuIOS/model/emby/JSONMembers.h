#pragma once
// For the .cpp files of the Emby records and the Emby client only (it brings nlohmann): the members of one JSON object that a reader wants, found in one walk.
// Objects keep their keys in byte order, so walking them beside a list of wanted names in the same
// order finds every wanted member without a lookup per name (readers of 20,000-item answers do
// this for every item and stream).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <string_view>

#include "Platform/Foundation/JSON.h"

namespace varnu::members {

// Names in byte order (checked at compile time by the callers).
template <std::size_t N>
constexpr bool sorted(const std::array<std::string_view, N>& names) {
    return std::is_sorted(names.begin(), names.end());
}

// For each wanted name, the member's value (a JSON null included), or nullptr when the object has
// no such member or is not an object.
template <std::size_t N>
std::array<const platform::JSON*, N> find(const platform::JSON& object, const std::array<std::string_view, N>& names) {
    std::array<const platform::JSON*, N> found{};
    if (!object.is_object()) return found;
    std::size_t k = 0;
    for (auto it = object.begin(); it != object.end() && k < N; ++it) {
        const std::string_view key = it.key();
        while (k < N && names[k] < key) ++k;
        if (k < N && names[k] == key) found[k++] = &it.value();
    }
    return found;
}

}  // namespace varnu::members
