#pragma once
// Transfer totals, per-category rates and the recent speed samples of one downloader. Byte
// counts in bytes. A plain value.
#include <cstdint>
#include <vector>

#include "VarnuIOS/downloaders/DownloaderCategoryStat.h"
#include "VarnuIOS/downloaders/DownloaderSpeedSample.h"

namespace varnu {

struct DownloaderAnalytics {
    std::int64_t allTimeDownload = 0;
    std::int64_t allTimeUpload = 0;
    std::int64_t sessionDownload = 0;
    std::int64_t sessionUpload = 0;
    std::vector<DownloaderCategoryStat> categoryStats;  // busiest first, at most 12
    std::vector<DownloaderSpeedSample> speedSamples;    // oldest first; the model keeps the last 24

    bool operator==(const DownloaderAnalytics&) const = default;
};

}  // namespace varnu
