#pragma once
// One task (torrent) of a download client as a refresh read it. `id` is the client's key of the
// task (qBittorrent: the info hash; Transmission: the torrent id in decimal), the key that actions
// and edits send back. Byte counts and rates are bytes and bytes per second. A plain value.
#include <cstdint>
#include <string>

#include "VarnuIOS/downloaders/DownloadTaskStatus.h"

namespace varnu {

struct DownloadTask {
    std::string id;
    std::string title;
    DownloadTaskStatus status = DownloadTaskStatus::other;
    std::string rawStatus;  // the client's own state text
    double progress = 0;    // 0...1
    std::int64_t addedAtSeconds = 0;  // seconds since 1970-01-01 UTC
    std::int64_t totalSize = 0;
    std::int64_t completedSize = 0;
    std::int64_t downloadedSize = 0;
    std::int64_t uploadedSize = 0;
    std::int64_t downloadSpeed = 0;
    std::int64_t uploadSpeed = 0;
    double ratio = 0;
    std::string category;  // "未分类" when the client gives none
    std::string tags;      // comma-separated; "无标签" when there are none
    std::string savePath;
    std::string trackerAddress;  // tracker host(s), joined with ", "; may be empty
    std::string peers;           // "seeds / leechers", shown unchanged
    std::int64_t etaSeconds = -1;  // -1: unknown

    bool operator==(const DownloadTask&) const = default;
};

}  // namespace varnu
