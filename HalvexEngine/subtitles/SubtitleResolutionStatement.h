#pragma once
// The "#250 subtitle-resolution" line: up to which time subtitles of one stream are resolved and by
// which frontier, with the fence and retention records the drain cursors and the prefetcher share.
// Pure functions; called on the main thread.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvex {

class SubtitleResolutionStatement {
public:
    enum class Frontier { prefetch, eof, pump };

    struct Retention {
        double from = 0;
        std::optional<double> through;
        bool operator==(const Retention&) const = default;
    };

    // A load generation and a seek generation together; work stamped with an older fence is stale.
    struct Fence {
        std::uint64_t loadGeneration = 0;
        std::uint64_t seekGeneration = 0;
        bool operator==(const Fence&) const = default;
    };

    enum class Reason : int { reconstruction = 0, tick = 1, eof = 2, frontier = 3, coverage = 4 };

    struct Figures {
        Fence fence;
        std::int32_t stream = 0;
        double coveredFrom = 0;
        std::optional<double> resolvedThrough;
        Frontier via = Frontier::pump;
        double decodedThrough = 0;  // NaN when unknown
        std::optional<double> retainedFrom;
        Reason reason = Reason::tick;
    };

    static std::string_view rawValue(Frontier frontier);
    static std::optional<Frontier> frontierFromRawValue(std::string_view raw);
    static std::string_view name(Reason reason);

    static bool covers(const Figures& figures, double playhead);
    static std::string line(const Figures& figures);

    SubtitleResolutionStatement() = delete;
};

}  // namespace halvex
