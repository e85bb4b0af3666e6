/*
 * Gives the playback loops narrow, locked access to the host's flags, clock, seek generations and
 * feed cursor. A loop polls for stop and seek state, moves the cursor or arms the clock, sleeps on
 * the host's condition between steps, and reports failure or end of media tagged with a seek
 * generation. Answers are snapshots that may be outdated once the lock is released, so decisions
 * that must be atomic are made inside one method. Where a method needs two of the host's locks, it
 * releases the first before taking the second.
 */
#pragma once
// What the software host's loops (the demux-and-decode loop, the live ring writer and the live
// feeder) are given: their components by value and SoftwareLoopServices, their only way to the
// host. Each service holds the host weakly; a vanished host answers what a stopped session would.
// Each service takes one of the host's leaf locks for one read or write.
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "HalvexEngine/audio/AudioOutput.h"
#include "HalvexEngine/native/NativeRouteDecisions.h"
#include "HalvexEngine/recording/LiveRecordingSink.h"
#include "HalvexEngine/remux/produce/PacketRingBuffer.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace halvex {

// Each call holds a strong reference until it returns, so the host cannot be destroyed in the
// middle of one. If that reference turns out to be the last, the host is destroyed on the calling
// loop's thread.
class SoftwareLoopServices {
public:
    explicit SoftwareLoopServices(std::weak_ptr<SoftwarePlaybackHost> host) : host_(std::move(host)) {}

    // A pause before the first frame reads as 0 while lastRate_ keeps its value for later.
    float effectiveRate() const {
        auto host = host_.lock();
        if (!host) return 1.0f;
        std::lock_guard guard(host->flagsLock_);
        return host->pausedBeforeFirstFrame_ ? 0.0f : host->lastRate_;
    }
    // NaN marks both fields as unset. The first finite time fixes the session start, and the
    // newest time only rises: 10.0, 10.08, 10.04 leave a start of 10.0 and a newest of 10.08.
    void noteSourcePts(double seconds) const {
        auto host = host_.lock();
        if (!host || !std::isfinite(seconds)) return;
        std::lock_guard guard(host->liveEdgeLock_);
        if (std::isnan(host->sessionStartPts_)) host->sessionStartPts_ = seconds;
        if (std::isnan(host->newestSourcePts_) || seconds > host->newestSourcePts_) host->newestSourcePts_ = seconds;
    }
    // Also true during a pause before the first frame, when effectiveRate() gives 0, so this
    // cannot stand in for a check that the clock is running.
    bool wantsToPlay() const {
        auto host = host_.lock();
        if (!host) return false;
        std::lock_guard guard(host->flagsLock_);
        return host->isPlaying_ || host->pausedBeforeFirstFrame_;
    }
    bool isStopRequested() const {
        auto host = host_.lock();
        if (!host) return true;
        std::lock_guard guard(host->flagsLock_);
        return host->stopRequested_;
    }
    bool isClockArmed() const {
        auto host = host_.lock();
        if (!host) return true;
        std::lock_guard guard(host->feedLock_);
        return host->clockArmed_;
    }
    // Marks the clock armed even without an output, then brings the output to the rate the flags
    // ask for. Playing at 1.5 gives setRate(1.5); a pause, also one before the first frame, gives
    // pause(). Nothing is called when the rate already matches, and the output is touched with no
    // host lock held.
    void armClock(AudioOutput* output) const {
        auto host = host_.lock();
        if (!host) return;
        {
            std::lock_guard guard(host->feedLock_);
            host->clockArmed_ = true;
        }
        if (!output) return;
        float target = 0;
        {
            std::lock_guard guard(host->flagsLock_);
            target = host->isPlaying_ && !host->pausedBeforeFirstFrame_ ? host->lastRate_ : 0.0f;
        }
        if (output->synchronizer->rate() == target) return;
        if (target == 0) {
            output->pause();
        } else {
            output->setRate(target);
        }
    }
    void setClockSessionZero(double zero) const {
        if (auto host = host_.lock()) {
            std::lock_guard guard(host->feedLock_);
            host->clockSessionZero_ = zero;
        }
    }
    std::uint64_t currentSeekGeneration() const {
        auto host = host_.lock();
        if (!host) return 0;
        std::lock_guard guard(host->feedLock_);
        return host->seekGeneration_;
    }
    // The generation must be both the newest requested and the one settled. With seek 5 requested
    // and 4 settled, neither 4 nor 5 passes; once 5 settles, 5 does. A requested stop also answers
    // false.
    bool isSeekSettled(std::uint64_t generation) const {
        auto host = host_.lock();
        if (!host) return false;
        {
            std::lock_guard guard(host->flagsLock_);
            if (host->stopRequested_) return false;
        }
        std::lock_guard guard(host->feedLock_);
        return host->seekGeneration_ == generation && host->settledSeekGeneration_ == generation;
    }
    bool isSeekPending() const {
        auto host = host_.lock();
        if (!host) return false;
        std::lock_guard guard(host->feedLock_);
        return host->seekGeneration_ != host->settledSeekGeneration_;
    }
    void setDecodeGeneration(std::uint64_t generation) const {
        if (auto host = host_.lock()) {
            std::lock_guard guard(host->feedLock_);
            host->decodeGeneration_ = generation;
        }
    }
    bool isBackgroundAudioOnly() const {
        auto host = host_.lock();
        if (!host) return false;
        std::lock_guard guard(host->flagsLock_);
        return host->backgroundAudioOnly_;
    }
    void reportFailure(std::string message, std::uint64_t generation) const {
        if (auto host = host_.lock()) host->reportFailureOnMain(std::move(message), generation);
    }
    void reportEndOfMedia(std::uint64_t generation) const {
        if (auto host = host_.lock()) host->reportEndOfMediaOnMain(generation);
    }
    // Returns a copy, so the caller runs the sink outside tapLock_. It is empty when no sink is
    // set or the host is gone, and calling an empty std::function throws, so test it first. A copy
    // already taken still calls the old sink after a change.
    std::function<void(const platform::CMSampleBufferRef&)> audioTap() const {
        auto host = host_.lock();
        if (!host) return {};
        std::lock_guard guard(host->tapLock_);
        return host->audioTapSink_;
    }
    std::function<void(std::int32_t, const AVPacket&, int, int, bool)> subtitleTap() const {
        auto host = host_.lock();
        if (!host) return {};
        std::lock_guard guard(host->tapLock_);
        return host->subtitleTapSink_;
    }
    // The recording tee: every packet a loop reads goes to the recording sink when one is set; the
    // sink decides what it records and never blocks (a recording that cannot keep up fails).
    void teeToRecording(const AVPacket& packet) const {
        auto host = host_.lock();
        if (!host) return;
        // The copied pointer keeps the sink alive through offer(), which runs after the lock is
        // released.
        std::shared_ptr<LiveRecordingSink> sink;
        {
            std::lock_guard guard(host->recordingSinkLock_);
            sink = host->recordingSink_;
        }
        if (sink && packet.size > 0) sink->offer(packet);
    }
    // Reads and writes under one lock, so no seek can slip in between, as it could between
    // currentSeekGeneration() and setDecodeGeneration().
    void adoptSeekGeneration() const {
        if (auto host = host_.lock()) {
            std::lock_guard guard(host->feedLock_);
            host->decodeGeneration_ = host->seekGeneration_;
        }
    }
    // Ring writer: a failure of the current seek generation.
    void reportFailure(std::string message) const { reportFailure(std::move(message), currentSeekGeneration()); }
    // Feeder: the end of the current seek generation.
    void reportEndOfMedia() const { reportEndOfMedia(currentSeekGeneration()); }
    std::int64_t feedCursor() const {
        auto host = host_.lock();
        if (!host) return 0;
        std::lock_guard guard(host->feedLock_);
        return host->feedCursor_;
    }
    // Drops the step if the cursor has moved since `from` was read: when a rewind has taken it
    // from 41 to 12, advancing from 41 leaves 12 in place.
    void advanceFeedCursor(std::int64_t from) const { moveFeedCursor(from, from + 1); }
    // Answers whether the cursor moved: a rewind that moved it first wins.
    bool moveFeedCursor(std::int64_t from, std::int64_t to) const {
        auto host = host_.lock();
        if (!host) return false;
        std::lock_guard guard(host->feedLock_);
        if (host->feedCursor_ != from) return false;
        host->feedCursor_ = to;
        return true;
    }
    // Sets the flag without waking anyone; a sleeping loop notices at the next broadcast() or when
    // its wait runs out.
    void markSourceEnded() const {
        if (auto host = host_.lock()) {
            std::lock_guard guard(host->feedLock_);
            host->sourceEnded_ = true;
        }
    }
    bool isSourceEnded() const {
        auto host = host_.lock();
        if (!host) return true;
        std::lock_guard guard(host->feedLock_);
        return host->sourceEnded_;
    }
    // Waits on the host's condition once, for at most `limit`, unless `until` already holds.
    void waitOnce(std::chrono::milliseconds limit, const std::function<bool()>& until) const {
        // The wait itself has no predicate, so it may also end on a spurious wake, and the caller
        // must check its state again. `until` runs with conditionLock_ held and must not wait
        // through this class itself.
        auto host = host_.lock();
        if (!host) return;
        std::unique_lock guard(host->conditionLock_);
        if (until()) return;
        host->demuxCondition_.wait_for(guard, limit);
    }
    void broadcast() const {
        if (auto host = host_.lock()) host->broadcast();
    }
    // Waits on the host's condition for at most half a second, until `until` holds.
    void waitSlice(const std::function<bool()>& until) const {
        // Checks `until` again on each wake but returns nothing, so after a timeout the caller
        // must test the condition itself.
        auto host = host_.lock();
        if (!host) return;
        std::unique_lock guard(host->conditionLock_);
        host->demuxCondition_.wait_for(guard, std::chrono::milliseconds(500), until);
    }

private:
    std::weak_ptr<SoftwarePlaybackHost> host_;
};

// Copies share the same components through the pointers. An index of -1 matches no stream, since
// FFmpeg numbers streams from 0. `services` refers to the host weakly, so holding it does not keep
// the host alive.
struct SoftwarePlaybackHost::LoopInputs {
    std::shared_ptr<Demuxer> demuxer;
    std::shared_ptr<SoftwarePacketReadAhead> readAhead;
    std::shared_ptr<VideoDecodingPipeline> videoDecoder;
    int videoStreamIndex = -1;
    double videoTimeBase = 0;
    std::shared_ptr<AudioDecoder> audioDecoder;
    std::shared_ptr<AudioOutput> audioOutput;
    int audioStreamIndex = -1;
    double audioTimeBase = 0;
    std::shared_ptr<SampleBufferRenderer> renderer;
    std::shared_ptr<SWPlaybackDiagState> diag;
    platform::CMTime loadAnchor = platform::kCMTimeZero;
    bool isLive = false;
    std::set<int> subtitleStreams;
    std::map<int, std::pair<int, int>> subtitleTimeBases;
    std::set<int> splitDisplaySetStreams;
    std::shared_ptr<PacketRingBuffer> ring;
    std::shared_ptr<AudioLookaheadState> lookahead;
    std::shared_ptr<SoftwareLoopServices> services;
};

}  // namespace halvex
