#pragma once
// The small value records the native host and the facade pass around (buffer readings taken on the
// host's read queue, the seek guard, the system-caption request, the legible deselect pin), the two
// rules that turn loaded time ranges into buffer figures, the sentences that explain a live-join
// reading, and the codec name of a video four-character code. Plain values and pure functions; any
// thread.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HalvexEngine/model/SeekResumeGuard.h"

namespace halvex {

// A list of time ranges in seconds, (start, end) in the order the item gives them.
using SecondsRanges = std::vector<std::pair<double, double>>;

// What the player holds around a seek target.
struct SeekBufferSnapshot {
    double bufferedEnd = 0;   // the buffered end at the playhead
    double targetIsland = 0;  // seconds buffered around the target
    bool operator==(const SeekBufferSnapshot&) const = default;
};

// Taken when the player ends an item while presentation may lie ahead.
struct PrematureEndReading {
    double playhead = 0;
    std::optional<double> seekableEnd;
    std::optional<double> loadedEnd;
    bool operator==(const PrematureEndReading&) const = default;
};

// The buffer as the live join sees it.
struct LiveJoinBufferReading {
    bool bufferEmpty = false;
    double aheadSeconds = 0;
    double playheadSeconds = 0;
    int loadedRangeCount = 0;
    std::optional<double> nearestRangeOffsetSeconds;  // only when no range holds the playhead
    std::optional<int> itemStatus;                    // 0 unknown, 1 readyToPlay, 2 failed

    // Why nothing is buffered ahead; absent when something is (or the figure is not a number).
    std::optional<std::string> rangeNote() const;
    bool operator==(const LiveJoinBufferReading&) const = default;
};

// The system selected a legible option (automatic captions) that the engine then deselected.
struct SystemCaptionRequest {
    std::optional<std::string> language;
    bool operator==(const SystemCaptionRequest&) const = default;
};

// How often the facade deselects a legible option the system keeps re-selecting before it gives in.
struct NativeLegibleDeselectPin {
    int burstLimit = 5;
    double burstWindow = 1.0;
    int burst = 0;
    std::optional<double> lastReassert;  // seconds on a continuous timeline (the engine's time source's)
    // One more re-selection at `now`; true while the facade may still deselect.
    bool reassert(double now);
    bool operator==(const NativeLegibleDeselectPin&) const = default;
};

// The largest end of the ranges that hold x (a range beginning up to 1 s after x counts), at
// least x; 0 for a non-finite x.
double bufferedEnd(const SecondsRanges& ranges, double x);

struct NearestLoadedRange {
    int count = 0;
    std::optional<double> offset;
    bool operator==(const NearestLoadedRange&) const = default;
};
// The finite ranges counted, and the signed distance to the nearest one when none holds x.
NearestLoadedRange nearestLoadedRange(const SecondsRanges& ranges, double x);

// "HV#440 live join: the hold was over ... so no decision was taken on it".
std::string liveJoinHoldOverSentence(bool rateRolled, double elapsed);

// The codec name of a video sample-entry code ('hvc1' -> "hevc", ...); an unknown code is its own
// four characters; none for none.
std::optional<std::string> codecName(std::optional<std::uint32_t> fourCC);

// A Float as the platform describes it: the shortest text that reads back, with at least one
// decimal ("1.0", "1.5", "0.75").
std::string floatDescription(float value);

// printf-style formatting of one number, for the log lines of the native route.
std::string formatSeconds(const char* format, double value);

}  // namespace halvex
