#pragma once
// Keeps the demuxed packets of a session's embedded subtitle streams in memory, so the subtitle
// drainer and the bitmap-OCR tick can decode them later at the pace of the playhead. Two writers
// feed it (the pump and the forward prefetcher); it orders each stream by time, drops exact
// duplicates the two deliver, assembles PGS display sets from their segments, bounds memory by a
// per-stream and an aggregate cap, and records which spans each writer harvested.
//
// One store per playback session, shared by reference (std::shared_ptr) between the writers
// (pump thread, software reader, prefetcher task) and the readers (main thread). Every call takes
// the store's one lock for its whole length (append only after copying the packet); no call is
// made with another store call in progress on the same thread.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "HalvexEngine/subtitles/StoredSubtitlePacket.h"
#include "HalvexEngine/subtitles/SubtitleHarvestCoverage.h"
#include "HalvexEngine/subtitles/SubtitlePacketWriter.h"

struct AVPacket;
struct AVRational;

namespace halvex {

class SubtitlePacketStore {
public:
    using Writer = SubtitlePacketWriter;

    // The caps every creator passes: 32 MiB per stream, 96 MiB in all.
    static constexpr std::int64_t defaultPerStreamCap = 33554432;
    static constexpr std::int64_t defaultAggregateCap = 100663296;
    // A display set still open beyond this size is discarded.
    static constexpr std::size_t maxPendingDisplaySetBytes = 16777216;

    // A PGS display set being assembled.
    struct PendingDisplaySet {
        double ptsSeconds = 0;
        double durationSeconds = 0;
        std::int32_t flags = 0;
        std::vector<std::uint8_t> payload;
    };
    // The pump and the prefetcher assemble display sets of one stream independently.
    struct PendingKey {
        std::int32_t streamIndex = 0;
        Writer writer = Writer::pump;
        auto operator<=>(const PendingKey&) const = default;
    };

    SubtitlePacketStore(std::int64_t perStreamCap = defaultPerStreamCap,
                        std::int64_t aggregateCap = defaultAggregateCap);
    SubtitlePacketStore(const SubtitlePacketStore&) = delete;
    SubtitlePacketStore& operator=(const SubtitlePacketStore&) = delete;

    // Stores a copy of the packet (it stays the caller's). `isPGS`: the stream's packets are PGS
    // segments to assemble into display sets. Packets without data, with a zero time-base
    // denominator, or (outside PGS) without a pts are dropped silently; a packet with a pts always
    // extends the writer's harvest span first.
    void append(std::int32_t streamIndex, const AVPacket* packet, const AVRational& timeBase, bool isPGS, Writer writer);

    // The stream's records with from <= ptsSeconds <= through, in stored order (a copy).
    std::vector<StoredSubtitlePacket> packets(std::int32_t streamIndex, double from, double through) const;
    // The time of the stream's first record strictly after `after`.
    std::optional<double> nextPacketTime(std::int32_t streamIndex, double after) const;
    // The time of the stream's last record strictly before `before`.
    std::optional<double> previousPacketTime(std::int32_t streamIndex, double before) const;

    // Closes the writer's open span and opens one at `at` (finite times only).
    void beginHarvestSpan(Writer writer, double at);
    // The streams the drainer drains now; the aggregate cap never trims them.
    void setProtectedStreams(std::set<std::int32_t> streams);
    // Extends the writer's open span to `t` (the drainer: pump, at the playhead).
    void extendHarvest(Writer writer, double t);
    // The same with a new span after a step of more than 30 s (the prefetcher).
    void extendHarvestBounded(Writer writer, double t);
    // True when no span was ever recorded; otherwise whether the spans cover [from, through].
    bool harvestCovers(double from, double through) const;
    // Whether any closed or open span exists.
    bool hasHarvestSpan() const;

    // Figures for diagnostics and tests.
    SubtitleHarvestCoverage coverage() const;
    std::int64_t totalBytes() const;
    std::int64_t byteCount(std::int32_t streamIndex) const;

private:
    struct Incoming {
        std::int32_t streamIndex;
        std::optional<std::int64_t> pts;
        double ptsSeconds;
        double durationSeconds;
        std::int32_t flags;
        Writer writer;
    };
    void appendLocked(const Incoming& packet, std::vector<std::uint8_t> payload, std::optional<std::string> settings,
                      bool isPGS);
    void assembleDisplaySets(const Incoming& packet, std::vector<std::uint8_t> bytes);
    void insertRecord(std::int32_t streamIndex, StoredSubtitlePacket record);
    void enforceAggregateCap(std::int32_t writtenStream);

    mutable std::mutex lock_;
    std::map<std::int32_t, std::deque<StoredSubtitlePacket>> entriesByStream_;
    std::map<std::int32_t, std::int64_t> bytesByStream_;
    std::map<PendingKey, PendingDisplaySet> pendingSetByStream_;
    const std::int64_t perStreamCap_;
    const std::int64_t aggregateCap_;
    std::int64_t totalBytes_ = 0;
    std::uint64_t appendCounter_ = 0;
    SubtitleHarvestCoverage coverage_;
    std::set<std::int32_t> protectedStreams_;
    std::map<std::int32_t, std::uint64_t> lastTouchByStream_;
    std::uint64_t touchCounter_ = 0;
};

}  // namespace halvex
