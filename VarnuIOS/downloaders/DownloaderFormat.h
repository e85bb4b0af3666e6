#pragma once
// The short labels of byte counts, rates and remaining times that every downloader screen
// shows: steps of 1024 with the units "KB", "MB", ..., Chinese time words. Pure functions; any
// thread.
#include <cstdint>
#include <string>

namespace varnu::DownloaderFormat {

// "0 B" ... "1023 B", then "1.00 KB" .. "99.99 KB", "100 KB" ... up to "PB" (no larger unit).
std::string bytes(std::int64_t count);
// "0.00 KB/s" for 0 or less; KB/s below 1024 KB/s, else MB/s (no larger unit).
std::string speed(std::int64_t bytesPerSecond);
// "∞" (negative or above 365 days), "完成" (0), "1天2小时", "1小时5分", "3分钟", "59秒".
std::string eta(std::int64_t seconds);
// A count of seeds, peers or leechers in decimal; "—" for a negative one, which is how the clients
// say they do not know it (qBittorrent's -1 for a tracker not yet reached).
std::string count(std::int64_t value);

}  // namespace varnu::DownloaderFormat
