#pragma once
// What a batch edit of tasks changes. Its raw value is the case name. A plain enumeration.
#include <array>
#include <optional>
#include <string_view>

namespace varnu {

enum class DownloaderTaskEditKind { path, category, tags, limits };

inline constexpr std::array<DownloaderTaskEditKind, 4> allDownloaderTaskEditKinds = {
    DownloaderTaskEditKind::path, DownloaderTaskEditKind::category, DownloaderTaskEditKind::tags, DownloaderTaskEditKind::limits};

std::string_view rawValue(DownloaderTaskEditKind kind);
std::optional<DownloaderTaskEditKind> downloaderTaskEditKindFromRawValue(std::string_view text);

}  // namespace varnu
