#pragma once
// EmbyMediaSort: the sort order of an item list, with its raw values ("recent", "name", "year",
// matched exactly) and the labels of the watch tab's sort menu.
#include <array>
#include <optional>
#include <string_view>

namespace varnu {

enum class EmbyMediaSort { recent, name, year };

inline constexpr std::array<EmbyMediaSort, 3> allEmbyMediaSorts{EmbyMediaSort::recent, EmbyMediaSort::name, EmbyMediaSort::year};

std::string_view rawValue(EmbyMediaSort sort);                         // "recent", "name", "year"
std::optional<EmbyMediaSort> embyMediaSortFromRawValue(std::string_view raw);
std::string_view label(EmbyMediaSort sort);                            // "最近添加", "名称", "年份"

}  // namespace varnu
