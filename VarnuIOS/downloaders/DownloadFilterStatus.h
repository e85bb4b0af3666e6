#pragma once
// The status filter of a task list, and the filter category of one task. `all` is only a filter
// setting; a task never falls under it. A plain enumeration; any thread.
#include <array>
#include <optional>
#include <string_view>

namespace varnu {

struct DownloadTask;

enum class DownloadFilterStatus {
    all, seeding, uploading, downloading, pausedUploading, pausedDownloading, checking, queued, error, other
};

inline constexpr std::array<DownloadFilterStatus, 10> allDownloadFilterStatuses = {
    DownloadFilterStatus::all,      DownloadFilterStatus::seeding,         DownloadFilterStatus::uploading,
    DownloadFilterStatus::downloading, DownloadFilterStatus::pausedUploading, DownloadFilterStatus::pausedDownloading,
    DownloadFilterStatus::checking, DownloadFilterStatus::queued,          DownloadFilterStatus::error,
    DownloadFilterStatus::other};

std::string_view rawValue(DownloadFilterStatus status);  // the case name
std::optional<DownloadFilterStatus> downloadFilterStatusFromRawValue(std::string_view text);
// The label of the filter ("全部", "做种", ...).
std::string_view title(DownloadFilterStatus status);
// The category `task` falls under: its status, refined by the client's raw state text.
DownloadFilterStatus downloadFilterStatus(const DownloadTask& task);

}  // namespace varnu
