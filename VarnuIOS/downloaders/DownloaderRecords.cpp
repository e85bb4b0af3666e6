// The behaviour of the downloader records: raw values of the enumerations, the filter category
// of a task and the counts of DownloaderStats.
#include <algorithm>

#include "VarnuIOS/downloaders/DownloadFilterStatus.h"
#include "VarnuIOS/downloaders/DownloadSort.h"
#include "VarnuIOS/downloaders/DownloadTask.h"
#include "VarnuIOS/downloaders/DownloaderStats.h"
#include "VarnuIOS/downloaders/DownloaderTaskEditKind.h"
#include "VarnuIOS/downloaders/private/DownloaderText.h"

namespace varnu {

namespace {

// Finds the case by running rawValue over the listed cases, so parsing and printing share one set
// of words and cannot drift apart. The match is exact and case-sensitive: "paused" gives a case,
// "Paused" gives nullopt. A case left out of the array can be printed but never parsed back.
template <class E, std::size_t N>
std::optional<E> fromRawValue(const std::array<E, N>& cases, std::string_view text) {
    for (E value : cases) {
        if (rawValue(value) == text) return value;
    }
    return std::nullopt;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::string_view rawValue(DownloadTaskStatus status) {
    switch (status) {
    case DownloadTaskStatus::downloading: return "downloading";
    case DownloadTaskStatus::uploading: return "uploading";
    case DownloadTaskStatus::seeding: return "seeding";
    case DownloadTaskStatus::completed: return "completed";
    case DownloadTaskStatus::paused: return "paused";
    case DownloadTaskStatus::checking: return "checking";
    case DownloadTaskStatus::queued: return "queued";
    case DownloadTaskStatus::error: return "error";
    case DownloadTaskStatus::other: return "other";
    }
    // Reached only by a value that no case above names, such as one cast from a number. The switch
    // has no default, which lets a compiler warn when a new enumerator is not handled.
    return "other";
}

std::optional<DownloadTaskStatus> downloadTaskStatusFromRawValue(std::string_view text) {
    return fromRawValue(allDownloadTaskStatuses, text);
}

std::string_view rawValue(DownloadFilterStatus status) {
    switch (status) {
    case DownloadFilterStatus::all: return "all";
    case DownloadFilterStatus::seeding: return "seeding";
    case DownloadFilterStatus::uploading: return "uploading";
    case DownloadFilterStatus::downloading: return "downloading";
    case DownloadFilterStatus::pausedUploading: return "pausedUploading";
    case DownloadFilterStatus::pausedDownloading: return "pausedDownloading";
    case DownloadFilterStatus::checking: return "checking";
    case DownloadFilterStatus::queued: return "queued";
    case DownloadFilterStatus::error: return "error";
    case DownloadFilterStatus::other: return "other";
    }
    return "other";
}

std::optional<DownloadFilterStatus> downloadFilterStatusFromRawValue(std::string_view text) {
    return fromRawValue(allDownloadFilterStatuses, text);
}

// Display text only; the parsers above compare rawValue, so a title can change without affecting
// them.
std::string_view title(DownloadFilterStatus status) {
    switch (status) {
    case DownloadFilterStatus::all: return "全部";
    case DownloadFilterStatus::seeding: return "做种";
    case DownloadFilterStatus::uploading: return "上传中";
    case DownloadFilterStatus::downloading: return "下载中";
    case DownloadFilterStatus::pausedUploading: return "暂停上传";
    case DownloadFilterStatus::pausedDownloading: return "暂停下载";
    case DownloadFilterStatus::checking: return "校验状态";
    case DownloadFilterStatus::queued: return "等待状态";
    case DownloadFilterStatus::error: return "错误";
    case DownloadFilterStatus::other: return "其他";
    }
    return "其他";
}

// Combines the normalised status with the client's raw word. The first match wins, so the order of
// the tests is the priority: error, checking and queued outrank the paused, seeding and transfer
// categories. The raw text is lowercased first because the words below are written in lower case
// and compared byte by byte.
DownloadFilterStatus downloadFilterStatus(const DownloadTask& task) {
    // Raw states are the clients' ASCII words (qBittorrent state names, Transmission codes).
    const std::string raw = downloader::asciiLowercased(task.rawStatus);
    const DownloadTaskStatus status = task.status;
    // Either source is enough: raw "missingFiles" becomes "missingfiles", contains "missing" and
    // gives error whatever the status says.
    if (status == DownloadTaskStatus::error || contains(raw, "error") || contains(raw, "missing")) return DownloadFilterStatus::error;
    if (status == DownloadTaskStatus::checking || contains(raw, "checking")) return DownloadFilterStatus::checking;
    if (status == DownloadTaskStatus::queued || contains(raw, "queued") || contains(raw, "pending")) return DownloadFilterStatus::queued;
    // Tested before the switch so that the raw word decides the direction of a pause. A completed
    // task with raw "pausedUP" is pausedUploading here; the switch would have called it seeding.
    if (contains(raw, "pausedup")) return DownloadFilterStatus::pausedUploading;
    if (contains(raw, "pauseddl")) return DownloadFilterStatus::pausedDownloading;
    // Compared as whole words, unlike the substring tests around it, so a longer state that merely
    // contains "uploading" does not count.
    const bool uploadingRaw = raw == "uploading" || raw == "forcedup";
    switch (status) {
    case DownloadTaskStatus::seeding:
    case DownloadTaskStatus::completed: return DownloadFilterStatus::seeding;
    case DownloadTaskStatus::paused:
        // Without a raw direction, progress decides: 0.9995 counts as finished and gives
        // pausedUploading, 0.95 gives pausedDownloading. The margin below 1 absorbs rounding in a
        // reported fraction.
        return task.progress >= 0.999 ? DownloadFilterStatus::pausedUploading : DownloadFilterStatus::pausedDownloading;
    case DownloadTaskStatus::uploading: return DownloadFilterStatus::uploading;
    case DownloadTaskStatus::downloading: return uploadingRaw ? DownloadFilterStatus::uploading : DownloadFilterStatus::downloading;
    // Error, checking, queued and the named cases have already returned, so this serves `other`,
    // where the raw word is all that is left to go by. Raw "metaDL" gives downloading; an
    // unrecognised word gives other.
    default:
        if (uploadingRaw) return DownloadFilterStatus::uploading;
        if (contains(raw, "downloading") || contains(raw, "stalleddl") || contains(raw, "metadl")) return DownloadFilterStatus::downloading;
        return DownloadFilterStatus::other;
    }
}

std::string_view rawValue(DownloadSort sort) {
    switch (sort) {
    case DownloadSort::added: return "added";
    case DownloadSort::name: return "name";
    case DownloadSort::size: return "size";
    case DownloadSort::progress: return "progress";
    }
    // The fallback is the word of a real case, so an out-of-range sort would be parsed back as
    // `added`.
    return "added";
}

std::optional<DownloadSort> downloadSortFromRawValue(std::string_view text) { return fromRawValue(allDownloadSorts, text); }

std::string_view rawValue(DownloaderTaskEditKind kind) {
    switch (kind) {
    case DownloaderTaskEditKind::path: return "path";
    case DownloaderTaskEditKind::category: return "category";
    case DownloaderTaskEditKind::tags: return "tags";
    case DownloaderTaskEditKind::limits: return "limits";
    }
    return "path";
}

std::optional<DownloaderTaskEditKind> downloaderTaskEditKindFromRawValue(std::string_view text) {
    return fromRawValue(allDownloaderTaskEditKinds, text);
}

// Counts by `status` alone, not by downloadFilterStatus, so the figures can differ from the filter
// categories: a downloading task with raw "forcedUP" is counted under downloading but filtered as
// uploading. The five figures share one type, so swapped arguments compile without complaint. The
// held-at-zero marks stay false; a caller that knows of such a limit has to set them afterwards.
DownloaderStats DownloaderStats::counting(const std::vector<DownloadTask>& tasks, std::int64_t uploadSpeed, std::int64_t downloadSpeed,
                                          std::int64_t freeSpace, std::int64_t uploadLimit, std::int64_t downloadLimit) {
    DownloaderStats stats;
    stats.torrentTotal = static_cast<std::int64_t>(tasks.size());
    for (const DownloadTask& task : tasks) {
        switch (task.status) {
        case DownloadTaskStatus::seeding: ++stats.seeding; break;
        case DownloadTaskStatus::downloading: ++stats.downloading; break;
        case DownloadTaskStatus::uploading: ++stats.uploading; break;
        case DownloadTaskStatus::paused: ++stats.paused; break;
        case DownloadTaskStatus::checking: ++stats.checking; break;
        case DownloadTaskStatus::queued: ++stats.queued; break;
        case DownloadTaskStatus::error: ++stats.errors; break;
        // These add to no counter, so the counters may sum to less than the total: two seeding,
        // one paused and two completed tasks give a total of 5 but counters summing to 3.
        case DownloadTaskStatus::completed:
        case DownloadTaskStatus::other: break;
        }
    }
    stats.uploadSpeed = uploadSpeed;
    stats.downloadSpeed = downloadSpeed;
    stats.freeSpace = freeSpace;
    stats.uploadLimit = uploadLimit;
    stats.downloadLimit = downloadLimit;
    return stats;
}

}  // namespace varnu
