#pragma once
// Which time spans of the media each writer of a subtitle packet store has read without
// interruption, so the engine can tell whether a stretch of time is known to hold every subtitle
// packet. A value kept inside the packet store and touched only under the store's lock (its owner
// serialises access).
#include <cstddef>
#include <map>
#include <vector>

#include "HalvexEngine/subtitles/SubtitlePacketWriter.h"

namespace halvex {

struct SubtitleHarvestCoverage {
    using Writer = SubtitlePacketWriter;

    // The writer read every packet with a time in [from, through].
    struct Span {
        double from = 0;
        double through = 0;
        bool operator==(const Span&) const = default;
    };

    static constexpr std::size_t maxClosedSpans = 128;
    static constexpr double mergeTolerance = 0.25;       // spans this close count as one
    static constexpr double boundedStepSeconds = 30;     // extendBounded starts a new span beyond this

    std::vector<Span> closed;           // finished spans of all writers: sorted, disjoint, at most 128
    std::map<Writer, Span> open;        // the span each writer is extending now

    bool operator==(const SubtitleHarvestCoverage&) const = default;

    // Moves the writer's open span forward to `t` (never backwards, never below its start); opens
    // (t, t) when the writer has none. Non-finite times change nothing.
    void extend(Writer writer, double t);
    // As extend, but a step of more than 30 s closes the open span and opens (t, t).
    void extendBounded(Writer writer, double t);
    // Ends the writer's open span and merges it into `closed`.
    void close(Writer writer);
    // Merges [from, through] into `closed` (a single instant is dropped); keeps the 128 latest.
    void mergeClosed(double from, double through);
    // Whether the closed and open spans of all writers cover [from, through] with no gap over
    // 0.25 s; true for a non-finite or empty range.
    bool covers(double from, double through) const;
};

}  // namespace halvex
