#pragma once
// One run of the forward subtitle prefetch: on a side demuxer of the playing source (subtitle
// streams enabled, the pacing stream's key frames only) it stores every subtitle packet in the
// session's packet store as the writer `prefetch`, keeps that harvest up to `lead` seconds ahead
// of the playhead (parking beyond it), gives the source connection to the video path while that
// seeks or produces, re-anchors in place when its owner asks, and ends at end of file, on
// cancellation or on a read failure. Its owner opens the demuxer, restarts runs within a
// RestartBudget and cancels them.
//
// `run` blocks the calling thread (a pool thread of the owner's task) and touches the demuxer,
// the store, the re-anchor mailbox and the process-wide prefetch telemetry, each under its own
// lock, never two at once. The playhead comes through the owner's closure (which may hop to the
// main executor); the stop token ends sleeps and reads early.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>

#include "HalvexEngine/subtitles/SideReaderLinkGate.h"
#include "HalvexEngine/subtitles/SubtitlePrefetchTelemetry.h"
#include "HalvexEngine/subtitles/SubtitleResolutionStatement.h"

namespace halvex {

class Demuxer;
class SubtitlePacketStore;

class SubtitleForwardPrefetcher {
public:
    using Exit = SubtitlePrefetchExit;
    enum class Positioning { seek, byteEstimate, failed };

    // The owner's mailbox for moving a running prefetch to a new playhead without restarting it.
    class SideReaderReanchor {
    public:
        struct Anchor {
            double seconds = 0;
            std::uint64_t seekGeneration = 0;
            bool operator==(const Anchor&) const = default;
        };
        SideReaderReanchor(std::int32_t anchorStreamIndex, double fallbackDuration, double seekTimeout = 8.0)
            : anchorStreamIndex(anchorStreamIndex), fallbackDuration(fallbackDuration), seekTimeout(seekTimeout) {}

        const std::int32_t anchorStreamIndex;  // the stream time seeks use; -1 for none
        const double fallbackDuration;         // for byte-estimate seeks when the demuxer knows none
        const double seekTimeout;

        // A newer request replaces one not yet performed; negative seconds become 0.
        void request(double seconds, std::uint64_t seekGeneration);
        std::optional<Anchor> takePending();
        bool hasPending() const;

    private:
        mutable std::mutex lock_;
        std::optional<Anchor> pending_;
    };

    struct LinkYieldPolicy {
        std::function<SideReaderLinkGate::LinkState()> probe;  // seeking: must yield; producing: should
        double startupGraceSeconds = 8;
        double maxYieldSeconds = 60;
        double valveSeconds = 10;
        std::chrono::nanoseconds yieldPollNanoseconds = std::chrono::milliseconds(250);
    };

    // The owner's limit on restarts after read failures.
    struct RestartBudget {
        int maxConsecutive = 3;
        int maxTotal = 8;
        std::uint64_t baseDelayNanoseconds = 1000000000;
        int consecutive = 0;
        int total = 0;
        // The delay before the next restart after a run that stored `harvested` packets; none: give up.
        std::optional<std::uint64_t> nextDelay(long harvested);
    };

    struct Options {
        std::set<int> harvestStreams;  // stored
        std::set<int> pgsStreams;      // stored as PGS segments to assemble
        int pacingStream = -1;         // read for its times only
        double lead = 75;
        std::chrono::nanoseconds parkPoll = std::chrono::milliseconds(500);
        std::optional<LinkYieldPolicy> linkPolicy;
        std::shared_ptr<SideReaderReanchor> reanchor;
        SubtitleResolutionStatement::Fence fence;
        // The playhead on the source axis; none when the owner is gone.
        std::function<std::optional<double>()> playhead;
    };

    struct Result {
        Exit exit = Exit::cancelled;
        long harvested = 0;
    };

    static Result run(Demuxer& demuxer, SubtitlePacketStore& store, const Options& options, std::stop_token stop);

    // Sleeps `duration` unless `stop` is requested first; false when it was.
    static bool sleep(std::chrono::nanoseconds duration, const std::stop_token& stop);

    SubtitleForwardPrefetcher() = delete;
};

std::string_view rawValue(SubtitleForwardPrefetcher::Positioning positioning);
std::string_view rawValue(SubtitlePrefetchExit exit);

}  // namespace halvex
