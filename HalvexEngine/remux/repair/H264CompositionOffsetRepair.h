#pragma once
// The pure part of the H.264 composition-offset repair (#409): from sampled timestamps and picture
// order counts of an MP4/MOV stream whose B-frame pictures all carry PTS == DTS, decide whether the
// stream is broken in exactly that way and how to rebuild presentation times from the POC; then
// rewrite pictures one by one. Timestamps are ticks of the stream's time base; `noTimestamp`
// (MediaTimestamp.h, FFmpeg's AV_NOPTS_VALUE) means unset. Arithmetic that would overflow 64 bits
// fails the check at hand, never wraps. Values only; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HalvexEngine/ffmpeg/MediaTimestamp.h"

namespace halvex {

struct H264CompositionOffsetRepair {
    static constexpr std::int64_t noTimestamp = halvex::noTimestamp;

    struct Sample {
        std::int64_t dts = noTimestamp;
        std::int64_t pts = noTimestamp;
        std::int64_t pictureOrderCount = -1;  // -1 when unreadable
        bool isKeyframe = false;
        bool operator==(const Sample&) const = default;
    };

    // A decode step of numerator / denominator ticks per picture.
    struct Cadence {
        std::int64_t numerator = 0;
        std::int64_t denominator = 1;
        bool operator==(const Cadence&) const = default;
    };

    struct Plan {
        std::int64_t step = 0;        // decode step per picture
        std::int64_t decodeLead = 0;  // how far decode times are pulled ahead of presentation
        std::int64_t shift = 0;       // added to all timestamps
        std::int64_t pocStep = 0;     // POC units per picture
        std::optional<Cadence> cadence;
        std::int64_t latticeOrigin = 0;
        std::int64_t ladderPhase = 0;
        std::int64_t ladderOrdinalOffset = 0;
        bool operator==(const Plan&) const = default;
    };

    struct Verdict {
        enum class Kind { inconclusive, repair, healthy };
        Kind kind = Kind::inconclusive;
        std::string reason;  // inconclusive only
        Plan plan;           // repair only
        static Verdict inconclusiveBecause(std::string reason) { return {Kind::inconclusive, std::move(reason), {}}; }
        static Verdict repairWith(Plan plan) { return {Kind::repair, {}, plan}; }
        static Verdict healthy() { return {Kind::healthy, {}, {}}; }
        bool operator==(const Verdict&) const = default;
    };

    // Rewrites pictures after a `repair` verdict, one coded video sequence anchor at a time.
    struct Rewriter {
        Plan plan;
        std::optional<std::int64_t> sequenceAnchorDTS;
        std::optional<std::int64_t> sequenceBaseOrdinal;
        bool awaitingReanchor = true;
        int unrepairedPictures = 0;
        int repairedPictures = 0;

        explicit Rewriter(Plan p) : plan(p) {}
        // The picture's new (pts, dts), or nothing when it keeps its own timestamps (counted).
        std::optional<std::pair<std::int64_t, std::int64_t>> rewrite(std::int64_t dts, std::int64_t pictureOrderCount,
                                                                     bool isKeyframe);
        // After a seek: wait for the next keyframe to anchor again (counters kept).
        void awaitReanchor();

    private:
        std::optional<std::int64_t> baseOrdinal(std::int64_t dts) const;
    };

    static Verdict evaluate(const std::vector<Sample>& samples, int videoDelay, std::int64_t streamStartTime,
                            std::int64_t ladderStart);

    // x * a / b rounded half away from zero; nothing when x is noTimestamp, a or b is not positive,
    // or the product overflows.
    static std::optional<std::int64_t> scaled(std::int64_t x, std::int64_t a, std::int64_t b);
    // The repeating period of DTS differences (more than 3 of them): the first period p from 2 up to
    // half the count whose sum s is positive, coprime with p and s / p > 1; nothing otherwise.
    static std::optional<Cadence> cadence(const std::vector<std::int64_t>& differences);
    // (latticeOrigin, phase) when exactly one phase i in 0 ..< denominator fits every sample k with
    // DTS_k = origin + scaled(k + i, n, d), origin = first DTS - scaled(i, n, d).
    static std::optional<std::pair<std::int64_t, std::int64_t>> ladderPhase(const std::vector<Sample>& samples,
                                                                           Cadence cadence);

    H264CompositionOffsetRepair() = delete;
};

}  // namespace halvex
