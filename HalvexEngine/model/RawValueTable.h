#pragma once
// Raw-value lookup for enumerations whose cases are numbered 0..N-1 in the order of a name table.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace halvex::detail {

template <typename E, std::size_t N>
std::optional<E> enumFromRawValue(const std::array<std::string_view, N>& names, std::string_view raw) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == raw) return static_cast<E>(i);
    }
    return std::nullopt;
}

}  // namespace halvex::detail
