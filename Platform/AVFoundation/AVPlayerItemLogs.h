#pragma once
// A player item's access log (one event per playback session of a variant: what was fetched and
// how it went) and error log (one event per failure met on the way: HTTP answers, network errors,
// undecodable media). Snapshots: plain values, read from any thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct AVPlayerItemAccessLogEvent {
    std::optional<std::string> uri;  // the variant playlist
    std::optional<std::string> serverAddress;
    std::optional<std::string> playbackSessionID;
    std::int64_t numberOfBytesTransferred = 0;  // negative when unknown
    std::int64_t numberOfMediaRequests = 0;
    std::int64_t numberOfStalls = 0;
    std::int64_t numberOfDroppedVideoFrames = 0;
    std::int64_t numberOfServerAddressChanges = 0;
    double indicatedBitrate = -1;           // the variant's declared BANDWIDTH
    double observedBitrate = -1;            // bits per second of the downloads
    double segmentsDownloadedDuration = 0;  // seconds
    double durationWatched = 0;             // seconds
    double transferDuration = 0;            // seconds spent downloading
    double startupTime = 0;
    bool operator==(const AVPlayerItemAccessLogEvent&) const = default;
};

struct AVPlayerItemErrorLogEvent {
    std::chrono::system_clock::time_point date;
    std::optional<std::string> uri;
    std::optional<std::string> serverAddress;
    std::optional<std::string> playbackSessionID;
    long errorStatusCode = 0;
    std::string errorDomain;
    std::optional<std::string> errorComment;
    bool operator==(const AVPlayerItemErrorLogEvent&) const = default;
};

struct AVPlayerItemAccessLog {
    std::vector<AVPlayerItemAccessLogEvent> events;
};

struct AVPlayerItemErrorLog {
    std::vector<AVPlayerItemErrorLogEvent> events;
};

}  // namespace platform
