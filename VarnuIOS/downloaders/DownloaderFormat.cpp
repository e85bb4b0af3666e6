/*
 * Turns raw counts into the short texts the screens show: the special values of a figure are dealt
 * with first, then it is brought down to a fitting unit. Scaled sizes and rates go through
 * snprintf, while whole numbers are joined with to_string. Nothing is kept between calls.
 */
#include "VarnuIOS/downloaders/DownloaderFormat.h"

#include <array>
#include <cstdio>

namespace varnu::DownloaderFormat {

namespace {
std::string printed(const char* format, double value, const char* unit) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value, unit);
    return buffer;
}
}  // namespace

std::string bytes(std::int64_t count) {
    if (count < 0) count = 0;
    if (count <= 1023) return std::to_string(count) + " B";
    static constexpr std::array<const char*, 5> units = {"KB", "MB", "GB", "TB", "PB"};
    double x = static_cast<double>(count) / 1024.0;
    std::size_t index = 0;
    // Index 4 is the last unit, so a larger count stays in PB with a growing figure. 1,572,864
    // bytes start as 1536 KB, take one step and print as "1.50 MB".
    while (x >= 1024.0 && index < 4) {
        x /= 1024.0;
        ++index;
    }
    return printed(x >= 100.0 ? "%.0f %s" : "%.2f %s", x, units[index]);
}

std::string speed(std::int64_t bytesPerSecond) {
    if (bytesPerSecond <= 0) return "0.00 KB/s";
    const double x = static_cast<double>(bytesPerSecond) / 1024.0;
    if (x >= 1024.0) return printed("%.2f %s", x / 1024.0, "MB/s");
    return printed("%.2f %s", x, "KB/s");
}

std::string eta(std::int64_t seconds) {
    // qBittorrent reports a task it cannot estimate (stalled, paused, seeding) as exactly 100 days.
    constexpr std::int64_t qbittorrentNoEstimate = 8'640'000;
    // Tested before any division, since 8,640,000 would otherwise read as 100 days and 0 hours.
    if (seconds < 0 || seconds > 31'536'000 || seconds == qbittorrentNoEstimate) return "∞";
    if (seconds == 0) return "完成";
    if (seconds >= 86'400) return std::to_string(seconds / 86'400) + "天" + std::to_string(seconds % 86'400 / 3'600) + "小时";
    if (seconds >= 3'600) return std::to_string(seconds / 3'600) + "小时" + std::to_string(seconds % 3'600 / 60) + "分";
    if (seconds >= 60) return std::to_string(seconds / 60) + "分钟";
    return std::to_string(seconds) + "秒";
}

std::string count(std::int64_t value) { return value < 0 ? std::string("—") : std::to_string(value); }

}  // namespace varnu::DownloaderFormat
