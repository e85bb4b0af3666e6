#pragma once
// Counts, speeds, limits and free space of one downloader, as a refresh read them. Rates and
// limits in bytes per second (a limit of 0 means none, unless its held mark says the daemon holds
// that direction at zero); free space in bytes. A plain value.
#include <cstdint>
#include <vector>

namespace varnu {

struct DownloadTask;

struct DownloaderStats {
    std::int64_t torrentTotal = 0;
    std::int64_t seeding = 0;
    std::int64_t downloading = 0;
    std::int64_t uploading = 0;
    std::int64_t paused = 0;
    std::int64_t checking = 0;
    std::int64_t queued = 0;
    std::int64_t errors = 0;
    std::int64_t uploadSpeed = 0;
    std::int64_t downloadSpeed = 0;
    std::int64_t uploadLimit = 0;
    std::int64_t downloadLimit = 0;
    std::int64_t freeSpace = 0;
    // A limit of 0 in force that stops the traffic instead of meaning none: Transmission's enabled
    // limit, or its alternative one, set to 0 (qBittorrent's 0 is always none).
    bool uploadHeldAtZero = false;
    bool downloadHeldAtZero = false;

    // The counts of `tasks` by status (completed and other count only in the total) and the five
    // figures as given.
    static DownloaderStats counting(const std::vector<DownloadTask>& tasks, std::int64_t uploadSpeed, std::int64_t downloadSpeed,
                                    std::int64_t freeSpace, std::int64_t uploadLimit, std::int64_t downloadLimit);

    bool operator==(const DownloaderStats&) const = default;
};

}  // namespace varnu
