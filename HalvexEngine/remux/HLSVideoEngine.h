#pragma once
// One remux session of one load: segment plan, codec route, audio route, restarts and recovery,
// serving its source to the system player through the loopback HLS server.
//
// This header holds the session's segment plan: the plan record, the three ways of building a plan
// (boundaries the source declares, the demuxer's keyframe index, and failing both a uniform stride
// whose length comes from a bounded scan of the source's keyframe spacing) and the coalescing of
// short segments that every plan passes through. The plan builders are pure functions; the spacing
// scan reads packets and so moves its source's read position. Plans are built once per session
// start, before playback can begin; live sessions have none.
#include <cstdint>
#include <optional>
#include <vector>

#include "HalvexEngine/remux/MediaTimestamp.h"

namespace halvex {

class HLSVideoEngine {
public:
    // One plan entry. Segment i+1 starts at the endPts of segment i.
    struct Segment {
        std::int64_t startPts = 0;    // first presentation time, in the video stream's time base
        std::int64_t endPts = 0;      // where the next segment starts (exclusive)
        double startSeconds = 0;      // start on the playlist's axis (seconds from the plan's origin)
        double durationSeconds = 0;   // listed duration; never below 0.001
        bool discontinuous = false;   // false in every plan built here

        bool operator==(const Segment&) const = default;
    };

    // The result of the keyframe (IRAP) spacing scan.
    struct IRAPSpacing {
        enum class Kind {
            measured,       // the distance between the first two keyframes found
            exceedsBudget,  // no second keyframe within 30 s of the first (carries 30)
            singleIRAP,     // the scan ended after exactly one keyframe (carries 30)
            noneFound,      // no keyframe seen, or an invalid time base
        };
        Kind kind = Kind::noneFound;
        double seconds = 0;

        static IRAPSpacing measured(double s) { return {Kind::measured, s}; }
        static IRAPSpacing exceedsBudget(double s) { return {Kind::exceedsBudget, s}; }
        static IRAPSpacing singleIRAP(double s) { return {Kind::singleIRAP, s}; }
        static IRAPSpacing noneFound() { return {Kind::noneFound, 0}; }
        bool operator==(const IRAPSpacing&) const = default;
    };

    // What the spacing scan reads: the session's demuxer behind its H.264 timestamp-repair session
    // (ready output first, then the demuxer's next packet fed through it, flushed at the end).
    // Called on the session-start thread only; packets are the scan's to inspect and are released
    // by the source (the demuxer adapter frees each FFmpeg packet after handing out its figures).
    class PacketScanSource {
    public:
        struct Packet {
            std::int32_t streamIndex = -1;
            std::int64_t pts = noTimestamp;
            std::int64_t dts = noTimestamp;
            bool isKeyframe = false;
        };
        virtual ~PacketScanSource() = default;
        // Seeks to a time in seconds and flushes; false when the source cannot seek (the scan then
        // reads on from where the source stands).
        virtual bool seek(double seconds) = 0;
        // The next packet; nothing at the end of the source or on a read failure.
        virtual std::optional<Packet> nextPacket() = 0;
    };

    static constexpr double planMaxGapSeconds = 30;
    static constexpr double planMinSpanSeconds = 4;
    static constexpr int irapScanPacketLimit = 20000;
    static constexpr double irapScanBudgetSeconds = 30;

    // Whether the keyframe index can carry a keyframe-aligned plan: at least 2 keyframes, a positive
    // duration, a valid time base, a span of at least `minSpanSeconds` and no gap above
    // `maxGapSeconds` between consecutive sorted keyframes. The session passes 30 and 4.
    static bool keyframeIndexUsable(const std::vector<std::int64_t>& keyframes, TimeBase timeBase,
                                    double durationSeconds, double maxGapSeconds, double minSpanSeconds);

    // A plan on the start times (seconds) of the source's own segments, every cut placed a guard of
    // min(smallest interval / 2, 0.5) s before the declared boundary. Empty when fewer than 2 start
    // times, a non-positive duration, an invalid time base, a first start other than 0 or start
    // times that do not strictly increase.
    static std::vector<Segment> sourceDeclaredPlan(const std::vector<double>& startTimes, TimeBase timeBase,
                                                   std::int64_t anchorPts, double durationSeconds);

    // Segments of about 4 s on a grid counted from the first keyframe: a segment ends at the first
    // later keyframe at least 4 x k s after the first keyframe (k = 1, 2, ...). Empty for fewer than
    // 2 keyframes or an invalid time base.
    static std::vector<Segment> keyframeAlignedPlan(const std::vector<std::int64_t>& keyframes, TimeBase timeBase,
                                                    double durationSeconds);

    // Seeks the source to max(fromSeconds, 0) and reads at most 20,000 packets, looking at the
    // video stream's packets with a pts (else a dts): the distance from the first keyframe to the
    // next keyframe lying a positive time after it, or the budget when a packet lies more than
    // 30 s after the first keyframe.
    static IRAPSpacing measureIRAPSpacing(PacketScanSource& source, std::int32_t streamIndex, TimeBase timeBase,
                                          double fromSeconds);

    // The uniform stride for a scan result: max(x, 4) for a finite positive x, else 4.
    static double uniformStride(const IRAPSpacing& spacing);

    // ceil(duration / stride) segments of `stride` seconds (the last one shorter) from the anchor.
    // Empty for a non-positive duration or an invalid time base; a stride that is not finite and
    // positive counts as 4.
    static std::vector<Segment> uniformStridePlan(TimeBase timeBase, std::int64_t anchorPts, double durationSeconds,
                                                  double stride);

    // Joins segments shorter than `minimumSeconds` into the previous one, then a short first
    // segment into the second, then a last segment shorter than 4 s into the one before it.
    static std::vector<Segment> coalescingShortSegments(const std::vector<Segment>& plan, double minimumSeconds);
};

}  // namespace halvex
