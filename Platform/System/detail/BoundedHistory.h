#pragma once
// Recorded histories of the stand-ins keep only their newest entries, so a long-running app
// never grows them without limit.
#include <cstddef>
#include <utility>
#include <vector>

namespace platform::detail {

inline constexpr std::size_t historyLimit = 1000;

template <class T>
void appendBounded(std::vector<T>& list, T value) {
    if (list.size() >= historyLimit) list.erase(list.begin());
    list.push_back(std::move(value));
}

}  // namespace platform::detail
