#pragma once
// What the engine reads of a byte source that ingests a live HLS stream, once a custom reader has
// passed the type test (dynamic_cast to this class): the live facts the facade hands the remux
// session (cadence, segment duration, target duration), the subtitle renditions it offers as tracks,
// the join point's program date-time, the reader of a separately delivered audio rendition, and,
// for that companion, the demuxer format of its segments and the program-clock start of packed
// audio. Every getter reads under the reader's own lock and may be called from any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/ingest/LiveSubtitleRenditionInfo.h"
#include "Platform/Foundation/Date.h"

namespace halvex {

class IOReader;

class LiveIngestSourceInfo {
public:
    virtual ~LiveIngestSourceInfo() = default;

    // The reader of the demuxed audio rendition (a second source for the remux session); none when
    // the variant carries its audio.
    virtual std::shared_ptr<IOReader> companionAudioReader() const = 0;
    // The WebVTT renditions of the chosen variant's subtitle group.
    virtual std::vector<LiveSubtitleRenditionInfo> subtitleRenditions() const = 0;
    // The program date-time of the first joined segment.
    virtual std::optional<platform::Date> joinWallClock() const = 0;
    // The target duration of the first media playlist processed (seconds).
    virtual std::optional<double> upstreamTargetDuration() const = 0;
    // The largest segment duration seen so far (seconds).
    virtual std::optional<double> upstreamSegmentDurationSeconds() const = 0;
    // How long the upstream takes between arrivals of new segments, growing while it is late.
    virtual std::optional<double> observedLiveCadenceSeconds() const = 0;
    // The largest interval between arrivals measured so far.
    virtual std::optional<double> closedLiveCadenceSeconds() const = 0;
    // The program-clock timestamp (90 kHz) of the first packed-audio segment.
    virtual std::optional<std::int64_t> packedAudioTimestampOffset90k() const = 0;

    // The libavformat format of the segments ("mpegts", or "aac" for packed audio) once the first
    // segment was classified: starts the ingest when needed and blocks the caller up to 30 s;
    // nothing when the format was never settled.
    virtual std::optional<std::string> resolveSegmentFormatHint() = 0;
};

}  // namespace halvex
