#pragma once
// The state of a download-client task in the app's own words; each refresh maps the client's
// state onto it. Its raw value is the case name. A plain enumeration; any thread.
#include <array>
#include <optional>
#include <string_view>

namespace varnu {

enum class DownloadTaskStatus { downloading, uploading, seeding, completed, paused, checking, queued, error, other };

inline constexpr std::array<DownloadTaskStatus, 9> allDownloadTaskStatuses = {
    DownloadTaskStatus::downloading, DownloadTaskStatus::uploading, DownloadTaskStatus::seeding,
    DownloadTaskStatus::completed,   DownloadTaskStatus::paused,    DownloadTaskStatus::checking,
    DownloadTaskStatus::queued,      DownloadTaskStatus::error,     DownloadTaskStatus::other};

std::string_view rawValue(DownloadTaskStatus status);
// Exactly the raw texts above (letter case counts); none for anything else.
std::optional<DownloadTaskStatus> downloadTaskStatusFromRawValue(std::string_view text);

}  // namespace varnu
