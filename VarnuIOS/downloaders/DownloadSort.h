#pragma once
// The sort key of a task list; the order each stands for is DownloaderModel::taskPrecedes.
// A plain enumeration; any thread.
#include <array>
#include <optional>
#include <string_view>

namespace varnu {

enum class DownloadSort { added, name, size, progress };

inline constexpr std::array<DownloadSort, 4> allDownloadSorts = {DownloadSort::added, DownloadSort::name, DownloadSort::size,
                                                                 DownloadSort::progress};

std::string_view rawValue(DownloadSort sort);  // the case name
std::optional<DownloadSort> downloadSortFromRawValue(std::string_view text);

}  // namespace varnu
