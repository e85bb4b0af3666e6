#pragma once
// The qBittorrent properties of one task, from its list entry and its properties reply. Times in
// seconds but the seeding-time limits (minutes, as qBittorrent keeps them), limits in bytes per
// second; -2 means "the global limit", -1 "no limit". A plain value.
#include <cstdint>
#include <string>

namespace varnu {

struct QBTaskProperties {
    std::string savePath;
    std::int64_t creationDate = 0;
    std::int64_t pieceSize = 0;
    std::int64_t piecesHave = 0;
    std::int64_t piecesTotal = 0;
    std::int64_t totalWasted = 0;
    std::int64_t timeElapsed = 0;
    std::int64_t seedingTime = 0;
    std::int64_t connections = 0;
    std::int64_t connectionsLimit = 0;
    double shareRatioLimit = -2;
    std::int64_t seedingTimeLimitMinutes = -2;
    std::int64_t inactiveSeedingTimeLimitMinutes = -2;
    std::int64_t downloadLimit = 0;
    std::int64_t uploadLimit = 0;
    bool autoManagement = false;
    bool forceStart = false;
    bool sequentialDownload = false;
    bool firstLastPiecePriority = false;
    bool superSeeding = false;
    std::int64_t queuePosition = -1;
    std::string magnetURI;
    std::string comment;

    bool operator==(const QBTaskProperties&) const = default;
};

}  // namespace varnu
