#pragma once
// The demuxer's open parameters: how much libavformat may probe, and how the HTTP byte source
// under it reads (window mode, chunk size, time-out, retries, a bounded first fetch, a held
// connection, its label in log lines). A value; the default value is the profile of loads and
// probes (and of every packet source the remux pipeline opens, RepairedPacketSource). Presets: the
// light profile of subtitle readers, the profile of a remux session's reopen after a restart and
// the profile of still-frame extraction.
#include <cstdint>
#include <optional>
#include <string>

#include "HalvexEngine/io/SourceContinuity.h"

namespace halvex {

struct DemuxerOpenProfile {
    std::int64_t probesize = 52428800;           // bytes (50 MiB)
    std::int64_t maxAnalyzeDuration = 60000000;  // microseconds (60 s)
    bool avioPrefetch = true;                    // the HTTP source reads in window mode
    int avioChunkSize = 4194304;                 // bytes
    double avioRequestTimeout = 35.0;            // seconds
    int avioMaxRetries = 3;                      // at least 1 is used
    bool skipStreamInfo = false;
    std::optional<std::int64_t> boundedInitialFetch;  // length of the source's first range; at least 1 is used
    bool avioSequentialOnly = false;
    bool avioHeldConnection = false;
    std::optional<double> declaredDurationSeconds;
    std::string readerLabel = "pump";
    bool auditsRecordlessDolbyVision = true;
    // What the HTTP byte source takes over from an earlier reader of the same source (a reopen).
    std::optional<SourceContinuity> continuity;

    bool operator==(const DemuxerOpenProfile&) const = default;

    // Subtitle side readers: probe size and analyse duration as requested but at most 4 MiB and
    // 5 s (the caps when not given), no stream-info pass, label "subs".
    static DemuxerOpenProfile subtitles(std::optional<std::int64_t> probesize = std::nullopt,
                                        std::optional<std::int64_t> maxAnalyzeDuration = std::nullopt);
    // A remux session's reopen after a restart: 4 MiB / 5 s, a first range of 8 MiB, label "pump".
    // The session copies its sequential-origin, held-connection and declared-duration settings over.
    static const DemuxerOpenProfile& restartReopen();
    // Still frames for scrubbing: 2 MiB / 2 s, no prefetch, 1 MiB chunks, 8 s, one try, label
    // "extract" (no H.264 timestamp repair), no recordless Dolby Vision audit.
    static DemuxerOpenProfile stillExtraction();
};

}  // namespace halvex
