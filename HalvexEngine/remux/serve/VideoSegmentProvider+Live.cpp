// The live half of the video segment provider: live appends, the sliding live media playlist window,
// the sealed TARGETDURATION, the held first live playlist request, blocking playlist reload offered,
// withdrawn and answered, the outage rule that serves a silent source's window as finished, and the
// live read-outs (resident cap, resident times, rejoin start, outage flags).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "HalvexEngine/remux/serve/LiveCadencePolicy.h"
#include "HalvexEngine/remux/serve/VideoSegmentProvider.h"
#include "Platform/Dispatch/ClockedWait.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/FixedDigits.h"

namespace halvex {
namespace {

constexpr EngineLogEmitter liveProviderLog{EngineLog::Category::session};

// Callers collect their lines while holding stateLock_ and pass them here once the locks are
// released, so log output never runs inside a critical section of theirs.
void logAll(const std::vector<std::string>& lines) {
    for (const auto& line : lines) liveProviderLog(line);
}

std::string liveProviderFixed(double value, int digits) { return platform::fixedDigits(value, digits); }

// The cast truncates toward zero to the clock's tick. Both waits clamp their timeout to zero or
// more before converting it, so a negative timeout becomes a deadline of now.
platform::Clock::Duration secondsDuration(double seconds) {
    return std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds));
}

// The shared background queue of the live window's evictions (never a connection thread).
platform::DispatchQueue& evictionQueue() {
    // A function-local static is built once, on the first call and in a thread-safe way, so every
    // provider in the process shares this one queue.
    static platform::DispatchQueue queue("halvex.live.eviction", platform::QualityOfService::utility);
    return queue;
}

}  // namespace

// Reads the same continuous clock that stamps lastLiveSegmentFinalizedAt_. A time point from
// another clock would make the difference meaningless.
double VideoSegmentProvider::secondsSince(platform::Clock::Duration then) const {
    return std::chrono::duration<double>(cache_.clock().continuous() - then).count();
}

// ---- appends -------------------------------------------------------------------------------------

void VideoSegmentProvider::appendLiveSegment(std::int64_t index, bool discontinuous, double startSeconds,
                                             double durationSeconds) {
    {
        // A unique_lock rather than a lock_guard, so that the rejecting path can release the lock
        // before it logs.
        std::unique_lock guard(stateLock_);
        const auto expected = static_cast<std::int64_t>(segments_.size());
        // A segment's position in segments_ is its media sequence number, so only the next free
        // index is accepted. With 5 segments held, index 5 is appended, while a repeated 4 or an
        // early 6 is dropped without changing any state.
        if (index != expected) {
            guard.unlock();
            liveProviderLog("[HLSVideoEngine] live segment append out of order: got index=" + std::to_string(index) +
                            ", expected " + std::to_string(expected) + "; ignoring");
            return;
        }
        PlanSegment segment;
        segment.startSeconds = startSeconds;
        segment.durationSeconds = durationSeconds;
        segment.discontinuous = discontinuous;
        segments_.push_back(segment);
        const auto now = cache_.clock().continuous();
        // The first segment has no predecessor and records no interval. Finalizations at 10 s, 14
        // s and 19 s record 4 and 5. These are wall intervals between arrivals, not media
        // durations, and the outage rule derives the source's rhythm from them.
        if (lastLiveSegmentFinalizedAt_) {
            liveDeliveryCadence_.record(std::chrono::duration<double>(now - *lastLiveSegmentFinalizedAt_).count());
        }
        lastLiveSegmentFinalizedAt_ = now;
        liveRecentDurations_.push_back(durationSeconds);
        // Only the last 20 durations feed the mean used to size the window, so the size follows a
        // source whose segment length changes.
        if (liveRecentDurations_.size() > 20) liveRecentDurations_.erase(liveRecentDurations_.begin());
    }
    // Signalled after stateLock_ is released. The waiters take firstSegmentLock_ first and
    // stateLock_ inside it, so signalling from inside stateLock_ would risk the reverse order.
    broadcastFirstSegmentCondition();
}

// Returns the index the next append must carry and the time at which the list ends. Three
// segments, the last starting at 8 s and lasting 4 s, give {3, 12}; an empty list gives {0, 0}.
std::pair<std::int64_t, double> VideoSegmentProvider::liveListEnd() {
    std::lock_guard guard(stateLock_);
    if (segments_.empty()) return {0, 0.0};
    const auto& last = segments_.back();
    return {static_cast<std::int64_t>(segments_.size()), last.startSeconds + last.durationSeconds};
}

// ---- the window ----------------------------------------------------------------------------------

LiveWindowSizing::Size VideoSegmentProvider::liveWindowSizeLocked(std::optional<std::int64_t> averageBytes) const {
    // The caller holds stateLock_. The mean stays empty until a first segment is appended, and the
    // sizing policy is then asked without one. The byte average is a parameter because callers
    // read it from the cache before they take stateLock_.
    std::optional<double> mean;
    if (!liveRecentDurations_.empty()) {
        mean = std::accumulate(liveRecentDurations_.begin(), liveRecentDurations_.end(), 0.0) /
               static_cast<double>(liveRecentDurations_.size());
    }
    return config_.liveWindowSizing.windowSize(mean, averageBytes);
}

// The cap is always 24 segments above what the playlist window may list: a window of 300 gives
// 324. It is computed afresh on each call, so it moves with the mean duration and the average
// segment size.
std::int64_t VideoSegmentProvider::liveResidentCap() {
    const auto average = cache_.averageSegmentBytes();
    std::lock_guard guard(stateLock_);
    return liveWindowSizeLocked(average).count + 24;
}

// Not a plain read: each call counts as one playlist refresh, may slide the window forward and may
// queue an eviction. Code that only wants to look at the window should use liveReadout() instead.
MediaPlaylistWindow VideoSegmentProvider::liveMediaPlaylistWindow() {
    const auto average = cache_.averageSegmentBytes();
    std::optional<std::string> clampLine;
    std::optional<std::int64_t> slidTo;
    MediaPlaylistWindow window;
    {
        std::lock_guard guard(stateLock_);
        // Counted under stateLock_, so two playlist requests running at once get different refresh
        // numbers.
        const auto count = ++refreshCounter_;
        const auto n = static_cast<std::int64_t>(segments_.size());
        const auto size = liveWindowSizeLocked(average);
        // Logged once per provider, the first time the window has to be smaller than asked for.
        // The text is built under the lock from values belonging to one sizing, and written after
        // it.
        if (!loggedLiveWindowClamp_ && size.count < size.wanted) {
            loggedLiveWindowClamp_ = true;
            const auto budget = config_.liveWindowSizing.retentionBudgetBytes;
            // The clipped branch reads *average, so budgetClipped must only be set when an average
            // was passed in. As an example, a 512 MiB budget with 2 MiB segments reads as 512 MiB
            // holding 256 segments of 2048 KiB.
            const std::string reason =
                size.budgetClipped
                    ? std::to_string(budget / 1048576) + " MiB of retention holds " +
                          std::to_string(budget / *average) + " segments of " + std::to_string(*average / 1024) + " KiB"
                    : std::string(
                          "a live playlist is rebuilt and re-served on every poll, so it is capped at 900 entries");
            clampLine = "[HLSVideoEngine] #443 live window served at " + std::to_string(size.count) + " segments (~" +
                        std::to_string(static_cast<std::int64_t>(size.perSegment * static_cast<double>(size.count))) +
                        "s) of the " + std::to_string(size.wanted) + " asked for (~" +
                        std::to_string(static_cast<std::int64_t>(size.perSegment * static_cast<double>(size.wanted))) +
                        "s): " + reason +
                        ". The window slides here instead of the producer parking against a resident cap it cannot "
                        "pass";
        }
        // With 310 segments and a window of 300 the first listed index is 10; with only 40
        // segments the subtraction would be negative and is held at 0.
        const auto first = std::max<std::int64_t>(n - size.count, 0);
        // The window start only moves forward. The computed size can grow from one call to the
        // next and put first below liveFirstVisible_, but segments already dropped from the
        // playlist may be evicted, and an HLS media sequence number must not decrease.
        if (first > liveFirstVisible_) {
            // Each flagged segment that leaves the window moves its discontinuity into the
            // sequence number, which lets a client keep matching timelines across refreshes.
            // Sliding from 10 to 13 with only segment 11 flagged adds 1.
            for (auto i = liveFirstVisible_; i < first; ++i) {
                if (segments_[static_cast<std::size_t>(i)].discontinuous) ++discontinuitySequence_;
            }
            liveFirstVisible_ = first;
            slidTo = first;
        }
        // endIndex is exclusive. firstIndex comes from liveFirstVisible_ and not from first, so
        // the window can list more than size.count segments when the size has just grown.
        window.endIndex = n;
        window.firstIndex = liveFirstVisible_;
        window.refreshCounter = count;
        window.discontinuitySequence = discontinuitySequence_;
    }
    if (clampLine) liveProviderLog(*clampLine);
    // Queued only when the start really moved, and after stateLock_ is released.
    if (slidTo) scheduleLiveEviction(*slidTo);
    return window;
}

void VideoSegmentProvider::scheduleLiveEviction(std::int64_t first) {
    // The job holds the cache strongly and the provider weakly: the eviction still completes if
    // the provider goes away first, and a queued job does not keep a provider alive.
    std::shared_ptr<SegmentCache> cache = config_.cache;
    std::weak_ptr<VideoSegmentProvider> weak = weak_from_this();
    evictionQueue().async([cache, weak, first] {
        std::int64_t target = -1;
        {
            // The monitor's scope ends before evictBelow and before stateLock_ is taken, so the
            // cache's monitor is never held across either.
            SegmentCache::Monitor monitor(*cache);
            target = monitor.currentTargetIndex();
        }
        // One segment below the window stays while the consumer is still on it.
        const auto keepFrom = target >= 0 ? std::max(first - 1, std::min(target, first)) : first;
        // With first = 10, a consumer at 9 or lower gives keepFrom 9, a consumer at 10 or beyond
        // gives 10, and an unknown position (-1) also gives 10. A consumer far behind at 4
        // therefore does not hold back the eviction.
        cache->evictBelow(keepFrom);
        auto provider = weak.lock();
        // The eviction above has already been done. What follows is only the consumer check, which
        // needs both a known position and a living provider; without them the latch keeps its
        // value.
        if (target < 0 || !provider) return;
        bool wasLatched = false;
        {
            std::lock_guard guard(provider->stateLock_);
            wasLatched = provider->liveConsumerOutsideWindowLatched_;
            // The consumer is outside once the segment after its target is no longer listed. With
            // first = 10, target 9 or 10 is inside and target 8 is outside. The latch falls again
            // when the consumer catches up, so each new slip is logged once rather than on every
            // slide.
            provider->liveConsumerOutsideWindowLatched_ = target + 1 < first;
        }
        if (target + 1 < first && !wasLatched) {
            liveProviderLog(
                "[HLSVideoEngine] live window slid past the consumer: firstVisible=" + std::to_string(first) +
                " consumerTarget=" + std::to_string(target) +
                " (producer is running more than one window ahead; expect a cache miss or a live-edge jump)");
        }
    });
}

// ---- TARGETDURATION ----------------------------------------------------------------------------

VideoSegmentProvider::FloorReading VideoSegmentProvider::measuredFloor() {
    // Callers take this reading before stateLock_, so the policy's lock and stateLock_ are not
    // nested. An empty floor can mean no policy or nothing measured yet; hasPolicy tells the two
    // apart for the log.
    FloorReading reading;
    auto& policy = config_.liveCadencePolicy;
    if (!policy) return reading;
    reading.hasPolicy = true;
    std::lock_guard guard(policy->lock());
    // Refreshed under the same lock as the reads below, so the floor and the upstream value come
    // from one state of the policy.
    policy->refresh();
    // Zero or less counts as not measured and leaves the floor empty, so that it is not passed on
    // as a real floor of 0 s.
    if (policy->measuredFloorSeconds() > 0) reading.floor = policy->measuredFloorSeconds();
    reading.upstream = policy->selfReportedTargetDurationSeconds();
    return reading;
}

std::string VideoSegmentProvider::floorText(const FloorReading& reading) const {
    std::string text;
    if (!reading.hasPolicy) {
        text = "no measured floor (segments are cut here, not ingested)";
    } else if (!reading.floor) {
        text = "measured floor none yet";
    } else {
        // The patience figure is the floor divided by 1.5 and rounded up: a floor of 7 s gives
        // about 4.67 and is shown as 5 s.
        text = "measured " + liveProviderFixed(*reading.floor, 2) + "s needs " +
               std::to_string(static_cast<std::int64_t>(std::ceil(halvex::round3(*reading.floor / 1.5)))) +
               "s of patience";
    }
    // The upstream value appears in log text alone and has no part in computing a candidate.
    if (reading.upstream)
        text += "; upstream advertises " + liveProviderFixed(*reading.upstream, 2) + "s (reported, not used)";
    return text;
}

// The caller holds stateLock_ and writes out the collected lines later. The first candidate to
// arrive becomes the value for good, because HLS does not allow a playlist's TARGETDURATION to
// change between reloads.
void VideoSegmentProvider::sealLocked(std::int64_t candidate, double longest, const FloorReading& reading,
                                      bool logDrift, std::vector<std::string>& logs) {
    auto& seal = liveTargetDurationSeal_;
    if (!seal.value) {
        seal.value = candidate;
        logs.push_back("[HLSVideoEngine] live TARGETDURATION sealed at " + std::to_string(candidate) + "s (holdback " +
                       std::to_string(3 * candidate) + "s): max EXTINF " + liveProviderFixed(longest, 2) +
                       "s, 1.5 x cut target " +
                       liveProviderFixed(1.5 * config_.liveWindowSizing.targetSegmentDurationSeconds, 2) + "s, " +
                       floorText(reading));
        return;
    }
    // With 6 sealed, a later candidate of 8 leaves the value at 6 and is noted once; a smaller one
    // passes silently. The flag is set even when logDrift is false, so whichever caller meets the
    // drift first uses up the single note.
    if (candidate > *seal.value && !seal.didLogUpwardDrift) {
        seal.didLogUpwardDrift = true;
        if (logDrift) {
            logs.push_back("[HLSVideoEngine] live TARGETDURATION remains sealed at " + std::to_string(*seal.value) +
                           "s, later candidate " + std::to_string(candidate) + "s (max segment " +
                           liveProviderFixed(longest, 2) + "s, " + floorText(reading) + ")");
        }
    }
}

// Returns the sealed value, not the candidate for the segments at hand: the first call may seal 6,
// and a later call with longer segments still returns 6. The floor is read before stateLock_ is
// taken.
std::int64_t VideoSegmentProvider::targetDuration(double longestSegmentSeconds) {
    const auto reading = measuredFloor();
    const auto candidate = LiveTargetDurationSeal::candidate(longestSegmentSeconds,
                                                             config_.liveWindowSizing.targetSegmentDurationSeconds,
                                                             reading.floor);
    std::vector<std::string> logs;
    std::int64_t sealed = candidate;
    {
        std::lock_guard guard(stateLock_);
        sealLocked(candidate, longestSegmentSeconds, reading, true, logs);
        sealed = *liveTargetDurationSeal_.value;
    }
    logAll(logs);
    return sealed;
}

// A held reload may wait three target durations: 12 s when 4 is sealed, and 18 s before anything
// is sealed, when 6 is assumed.
double VideoSegmentProvider::blockingReloadTimeoutSeconds() {
    std::lock_guard guard(stateLock_);
    return 3.0 * static_cast<double>(liveTargetDurationSeal_.value.value_or(6));
}

// ---- blocking reload -------------------------------------------------------------------------------

bool VideoSegmentProvider::deliveryStalledLocked(std::vector<std::string>& logs) {
    // The caller holds stateLock_. Once latched, the answer stays true without looking at the
    // clock again, so a segment arriving late does not bring the offer back.
    if (liveDeliveryStalledLatched_) return true;
    // Silence can only be judged from a first finalized segment and against a sealed duration.
    // Before both exist the source counts as delivering, which leaves a slow start to
    // waitForLiveStart.
    if (!config_.isLive || !lastLiveSegmentFinalizedAt_ || !liveTargetDurationSeal_.value) return false;
    const double s = static_cast<double>(*liveTargetDurationSeal_.value);
    const double quiet = secondsSince(*lastLiveSegmentFinalizedAt_);
    // With 6 sealed, exactly 9 s of silence is still accepted and 9.1 s latches.
    if (!(quiet > 1.5 * s)) return false;
    liveDeliveryStalledLatched_ = true;
    logs.push_back("[HLSVideoEngine] #446 source stopped delivering (no segment finalized for " +
                   liveProviderFixed(quiet, 1) + "s, TARGETDURATION " + std::to_string(*liveTargetDurationSeal_.value) +
                   "s); withdrawing CAN-BLOCK-RELOAD so a held poll cannot starve a client the cache could still feed");
    return true;
}

// The checks run in order of authority: a halt or a stall comes first, then the configured
// override, then the cadence policy. An override of true therefore cannot revive an offer that was
// withdrawn.
bool VideoSegmentProvider::supportsBlockingReload() {
    if (!config_.isLive) return false;
    std::vector<std::string> logs;
    bool withdrawn = false;
    {
        std::lock_guard guard(stateLock_);
        withdrawn = liveProductionHalted_ || deliveryStalledLocked(logs);
    }
    logAll(logs);
    if (withdrawn) return false;
    if (config_.blockingReloadOverride) return *config_.blockingReloadOverride;
    auto& policy = config_.liveCadencePolicy;
    // Without a policy the segments are cut here instead of being ingested, so there is no
    // upstream rhythm to judge and blocking reload is offered.
    if (!policy) return true;
    std::lock_guard guard(policy->lock());
    policy->refresh();
    // Every other gate state, including one where too little has been measured, answers no.
    return policy->state() == LiveCadencePolicy::GateState::disciplined;
}

// True means the segment is listed. False covers a timeout, a cancellation and a stalled source
// alike, so the caller cannot tell these apart from the answer. A stream that is not live has
// nothing to wait for and answers true at once.
bool VideoSegmentProvider::waitForMediaSequence(std::int64_t sequence, double timeoutSeconds) {
    if (!config_.isLive) return true;
    auto& clock = cache_.clock();
    const auto deadline = clock.deadlineAfter(secondsDuration(std::max(timeoutSeconds, 0.0)));
    std::vector<std::string> logs;
    std::unique_lock lock(firstSegmentLock_);
    // Changed only with firstSegmentLock_ held. The loop below is left by break and never by
    // return, so that the matching decrement is always reached; a new exit has to keep to that.
    ++parkedWaiters_;
    // Takes stateLock_ while firstSegmentLock_ is held, and this order has to stay the same
    // everywhere. Sequence 5 is listed once there are 6 segments.
    auto listed = [&] {
        std::lock_guard guard(stateLock_);
        return sequence < static_cast<std::int64_t>(segments_.size());
    };
    bool answer = false;
    while (true) {
        // Checked before listed(), so a cancelled wait answers false even when the segment has
        // just arrived.
        if (waitersCancelled_) break;
        if (listed()) {
            answer = true;
            break;
        }
        // Remembering the broadcast count lets the predicate tell a real append from a spurious
        // wake-up. The lock is held from the check above until the wait begins.
        const auto seen = firstSegmentBroadcasts_;
        // A silent source sends no broadcasts, so the wait is cut into slices of at most one
        // second to give the stall check below a chance to run. The last slice ends at the
        // deadline.
        const auto slice = std::min(clock.deadlineAfter(std::chrono::seconds(1)), deadline);
        const bool woken = platform::waitUntil(firstSegmentCondition_, lock, clock, slice,
                                               [&] { return firstSegmentBroadcasts_ != seen; });
        if (waitersCancelled_) break;
        if (woken) continue;
        if (clock.continuous() >= deadline) {
            // One last look at the deadline, for a segment listed since the check at the top of
            // the loop.
            answer = listed();
            break;
        }
        bool stalled = false;
        {
            std::lock_guard guard(stateLock_);
            stalled = deliveryStalledLocked(logs);
        }
        // Ends the hold before its timeout. With 4 sealed the source counts as stalled after more
        // than 6 s of silence, while the usual timeout would keep the request for 12 s.
        if (stalled) break;
    }
    --parkedWaiters_;
    lock.unlock();
    logAll(logs);
    return answer;
}

// ---- the first live playlist -----------------------------------------------------------------------

bool VideoSegmentProvider::waitForLiveStart(double timeoutSeconds) {
    // Holds the first playlist until enough is cut for a good start. It answers false only when
    // cancelled or when not one segment exists at the deadline; a start that is too small is still
    // served. A stream that is not live answers true at once.
    if (!config_.isLive) return true;
    auto& clock = cache_.clock();
    const auto started = clock.continuous();
    const auto deadline = clock.deadlineAfter(secondsDuration(std::max(timeoutSeconds, 0.0)));
    const auto startCount = config_.liveWindowSizing.startWindowCount();
    std::optional<platform::Clock::Duration> grace;
    double graceLength = 0;
    std::vector<std::string> logs;

    struct Reading {
        std::int64_t n = 0;
        double longest = 0;
        double total = 0;
        std::int64_t candidate = 0;
        FloorReading floor;
        // Two segments are the least in any case; beyond that, either the count or the total
        // length is enough. With a candidate of 6 and a startCount of 5, three segments of 6 s
        // reach 18 s and are ready, while a single segment of 20 s is not.
        bool ready(std::int64_t startCount) const {
            return n >= 2 && (n >= startCount || halvex::round3(total) >= 3.0 * static_cast<double>(candidate));
        }
    };
    auto read = [&] {
        // The floor is read before stateLock_ is taken. The candidate is worked out again on every
        // reading, because a longer segment or a new floor raises the total that ready() asks for.
        Reading r;
        r.floor = measuredFloor();
        std::lock_guard guard(stateLock_);
        r.n = static_cast<std::int64_t>(segments_.size());
        for (const auto& segment : segments_) {
            r.longest = std::max(r.longest, segment.durationSeconds);
            r.total += segment.durationSeconds;
        }
        r.candidate = LiveTargetDurationSeal::candidate(r.longest,
                                                        config_.liveWindowSizing.targetSegmentDurationSeconds,
                                                        r.floor.floor);
        return r;
    };

    // ready has the full cushion, bounded has at least two segments when the grace ran out,
    // undersized has at least one at the deadline, and noSegment has none. cancelled leaves
    // without sealing or logging.
    enum class Outcome { none, ready, bounded, undersized, noSegment, cancelled };
    Outcome outcome = Outcome::none;
    Reading last;
    std::unique_lock lock(firstSegmentLock_);
    ++parkedWaiters_;
    while (outcome == Outcome::none) {
        if (waitersCancelled_) {
            outcome = Outcome::cancelled;
            break;
        }
        last = read();
        if (last.ready(startCount)) {
            outcome = Outcome::ready;
            break;
        }
        // Armed once, when two segments are first seen, and not extended by later ones. It lasts
        // as long as the longest segment, held between 0.5 and 2 s: 0.3 becomes 0.5, 1.2 stays,
        // and 6 becomes 2.
        if (last.n >= 2 && config_.allowsBoundedDegradedStart && !grace) {
            graceLength = std::min(std::max(last.longest, 0.5), 2.0);
            grace = clock.deadlineAfter(secondsDuration(graceLength));
        }
        // Sleeps until whichever comes first, so the grace can never carry the wait past the
        // caller's deadline.
        const auto wake = grace && *grace < deadline ? *grace : deadline;
        const auto seen = firstSegmentBroadcasts_;
        const bool woken = platform::waitUntil(firstSegmentCondition_, lock, clock, wake,
                                               [&] { return firstSegmentBroadcasts_ != seen; });
        if (woken) continue;
        // Read again because a segment may have been appended during the wait. The order of the
        // tests matters: a full cushion wins over the bounded start, and that wins over the
        // deadline. If none applies, the loop waits again.
        last = read();
        const auto now = clock.continuous();
        if (last.ready(startCount)) {
            outcome = Outcome::ready;
        } else if (grace && now >= *grace && last.n >= 2) {
            outcome = Outcome::bounded;
        } else if (now >= deadline) {
            outcome = last.n == 0 ? Outcome::noSegment : Outcome::undersized;
        }
    }
    --parkedWaiters_;
    lock.unlock();

    if (outcome == Outcome::cancelled) return false;
    const double waited = std::chrono::duration<double>(clock.continuous() - started).count();
    bool firstServe = false;
    std::int64_t sealed = last.candidate;
    {
        std::lock_guard guard(stateLock_);
        // With no segment the candidate rests on a longest duration of 0. Sealing it would fix the
        // value before any real duration is known, so the seal is left open.
        if (outcome != Outcome::noSegment) {
            sealLocked(last.candidate, last.longest, last.floor, false, logs);
            sealed = *liveTargetDurationSeal_.value;
        }
        // The first call that was not cancelled claims the log line, even when it served nothing.
        // Later calls still return their own answer but stay silent.
        firstServe = !didAccountForFirstServe_;
        didAccountForFirstServe_ = true;
    }
    if (firstServe) {
        if (outcome == Outcome::noSegment) {
            logs.push_back("[HLSVideoEngine] WARNING: first live manifest not served after " +
                           liveProviderFixed(waited, 2) + "s: no segment was cut");
        } else {
            // Measured against the sealed value, which may have been set by an earlier call and
            // differ from this reading's candidate. Three segments totalling 12 s with 6 sealed
            // are logged as less than an 18 s holdback.
            const double holdback = 3.0 * static_cast<double>(sealed);
            const std::string summary = "first live manifest served after " + liveProviderFixed(waited, 2) +
                                        "s: " + std::to_string(last.n) + " segments / " +
                                        liveProviderFixed(last.total, 1) + "s " +
                                        (halvex::round3(last.total) < holdback ? "<" : ">=") + " " +
                                        std::to_string(3 * sealed) + "s holdback (TARGETDURATION " +
                                        std::to_string(sealed) + "s)";
            if (outcome == Outcome::ready) {
                logs.push_back("[HLSVideoEngine] " + summary);
            } else if (outcome == Outcome::bounded) {
                logs.push_back("[HLSVideoEngine] " + summary + ", fastZap bounded start after " +
                               liveProviderFixed(graceLength, 3) + "s grace");
            } else {
                logs.push_back("[HLSVideoEngine] WARNING: " + summary + ", " +
                               std::to_string(static_cast<std::int64_t>(timeoutSeconds)) +
                               "s timeout (undersized startup cushion)");
            }
        }
    }
    logAll(logs);
    return outcome != Outcome::noSegment;
}

// ---- the outage rule -----------------------------------------------------------------------------

bool VideoSegmentProvider::blockingReloadWithdrawn() {
    // Decides whether the window is now to be served as finished with ENDLIST. The
    // CAN-BLOCK-RELOAD offer is a separate matter, handled by supportsBlockingReload(). The
    // consumer's position, the floor and the buffered time are all gathered before stateLock_ is
    // taken.
    if (!config_.isLive) return false;
    std::int64_t t = -1;
    {
        SegmentCache::Monitor monitor(cache_);
        t = monitor.currentTargetIndex();
    }
    const auto floor = measuredFloor().floor;
    std::optional<double> buffered;
    // The callback runs with none of this function's locks held. A missing, empty or negative
    // answer counts as nothing buffered.
    if (config_.consumerBufferedSecondsProvider) buffered = config_.consumerBufferedSecondsProvider();
    const double b = std::max(buffered.value_or(0.0), 0.0);

    std::vector<std::string> logs;
    bool latch = false;
    {
        std::lock_guard guard(stateLock_);
        // Once latched, the answer stays true without being weighed again until
        // clearLiveOutageLatch() is called, so a finished window does not turn live again between
        // two polls.
        if (liveOutageEndlistLatched_) return true;
        const auto n = static_cast<std::int64_t>(segments_.size());
        const auto sealed = liveTargetDurationSeal_.value;
        const double s = sealed ? static_cast<double>(*sealed) : 0.0;
        std::optional<double> quiet;
        // Stays empty until a segment was finalized and a duration sealed. Both late and
        // pastGiveUp are then false, so a stream that has not started cannot be closed.
        if (lastLiveSegmentFinalizedAt_ && sealed && *sealed > 0) quiet = secondsSince(*lastLiveSegmentFinalizedAt_);
        const auto cadence = liveDeliveryCadence_.cadence(floor);
        const auto patience = LiveOutagePatience::of(sealed, cadence);
        const bool late = quiet && *quiet > patience.patience;
        const bool pastGiveUp = sealed && quiet && *quiet > patience.giveUp;
        double listed = 0;
        if (t >= 0) {
            // Counts what is still listed after the segment the consumer is on. With t = 7, a
            // first visible index of 5 and n = 10, segments 8 and 9 count; with t = 2 the sum
            // starts at 5, since 3 and 4 can no longer be fetched from the playlist.
            for (auto i = std::max(t + 1, liveFirstVisible_); i < n; ++i) {
                listed += segments_[static_cast<std::size_t>(i)].durationSeconds;
            }
        }
        // With 3 s in hand and two listed segments of 4 s the depth is 11 s. An unknown consumer
        // position gives 0, which rules out a close below.
        const double depth = t >= 0 ? b + listed : 0.0;

        const bool firstLate = late && !liveOutageSourceLateNoted_;
        std::optional<std::pair<double, double>> endedEpisode;
        // While the source is late, the longest silence and the smallest depth are kept for the
        // line that reports its return. The minimum is reset to the largest double so that the
        // first depth of the next episode replaces it.
        if (late) {
            liveOutageEpisodeMaxSilence_ = std::max(liveOutageEpisodeMaxSilence_, quiet.value_or(0.0));
            liveOutageEpisodeMinDepth_ = std::min(liveOutageEpisodeMinDepth_, depth);
        } else if (liveOutageSourceLateNoted_) {
            endedEpisode = std::pair(liveOutageEpisodeMaxSilence_, liveOutageEpisodeMinDepth_);
            liveOutageEpisodeMaxSilence_ = 0;
            liveOutageEpisodeMinDepth_ = std::numeric_limits<double>::max();
        }
        // Set only after firstLate and endedEpisode have been derived from the previous value;
        // moving it up would lose both transitions.
        liveOutageSourceLateNoted_ = late;

        if (firstLate && sealed && quiet) {
            const std::string rhythm = cadence
                                           ? "it delivers every " + liveProviderFixed(*cadence, 1) + "s"
                                           : "no rhythm measured yet, TARGETDURATION " + std::to_string(*sealed) + "s";
            const std::string consumer =
                t >= 0 && depth > 0
                    ? "the consumer is at " + std::to_string(t) + " of " + std::to_string(n) + " and can play for " +
                          liveProviderFixed(depth, 1) + "s without being handed anything (" +
                          liveProviderFixed(listed, 1) + "s listed, " + liveProviderFixed(b, 1) +
                          "s already in hand), and the window stays live while more than " + std::to_string(*sealed) +
                          "s of that is left to tell it in, and in any case no longer than " +
                          liveProviderFixed(patience.giveUp, 1) + "s of silence"
                    : std::string(
                          "the consumer has nothing left to play, so there is nothing to serve as a finished "
                          "asset");
            logs.push_back("[VideoSegmentProvider] #446 the source has missed its cadence (quiet " +
                           liveProviderFixed(*quiet, 2) + "s, " + rhythm + "); " + consumer);
        }
        if (endedEpisode) {
            logs.push_back(
                "[VideoSegmentProvider] #446 the source is cutting again and the window was never closed "
                "(it was quiet for " +
                liveProviderFixed(endedEpisode->first, 2) + "s at the widest, and the consumer never fell below " +
                liveProviderFixed(endedEpisode->second, 1) + "s of playable depth against the " +
                std::to_string(*sealed) +
                "s a close would have needed); no ENDLIST and no item swap. A source that hands its backlog "
                "over at once on the way back can still step the picture, which is not this decision's to "
                "give");
        }
        // A close needs a consumer with something left to play. With a depth of 0 the window stays
        // live however long the silence lasts.
        if (t >= 0 && depth > 0) {
            // With 6 sealed and a late source, a depth of 5.8 s closes the window, while 11 s
            // waits until the depth shrinks or the silence passes giveUp. The close has to come
            // while content remains, because the player only learns of it on a later playlist
            // reload.
            const bool runwayGone = late && depth <= s;
            latch = runwayGone || pastGiveUp;
            if (latch) {
                liveOutageEndlistLatched_ = true;
                // The episode is wiped here, so that once the latch is cleared, a returning source
                // is not reported as one whose window was never closed.
                liveOutageSourceLateNoted_ = false;
                liveOutageEpisodeMaxSilence_ = 0;
                liveOutageEpisodeMinDepth_ = std::numeric_limits<double>::max();
                const std::string reason =
                    runwayGone
                        ? ", at or under the " + std::to_string(*sealed) +
                              "s the close itself needs to reach the consumer, so the wait has run out of content"
                        : ", past the " + liveProviderFixed(patience.giveUp, 1) +
                              "s at which the producer gives up a source that cuts nothing, so a window left "
                              "open here would never be closed at all";
                logs.push_back("[VideoSegmentProvider] #446 the source stopped delivering with the consumer at " +
                               std::to_string(t) + " of " + std::to_string(n) + " (quiet " +
                               liveProviderFixed(quiet.value_or(0.0), 2) + "s, " + liveProviderFixed(depth, 1) +
                               "s of playable depth left, " + liveProviderFixed(listed, 1) + "s of it still to fetch" +
                               reason +
                               "); serving the rest of the window as a finished asset (ENDLIST) so AVPlayer keeps "
                               "fetching the runway it already holds instead of striking out on an unchanged playlist");
            }
        }
    }
    logAll(logs);
    return latch;
}

// Only answers whether the source is back; the latch itself stays set until
// clearLiveOutageLatch(). Without a latched outage there is nothing to recover from, and the
// answer is false.
bool VideoSegmentProvider::liveDeliveryRecoveredAfterOutage() {
    const auto floor = measuredFloor().floor;
    std::lock_guard guard(stateLock_);
    if (!liveOutageEndlistLatched_) return false;
    const auto sealed = liveTargetDurationSeal_.value;
    // With no finalized segment or no sealed duration the source cannot be called late, so the
    // outage counts as over.
    if (!lastLiveSegmentFinalizedAt_ || !sealed || *sealed <= 0) return true;
    const auto patience = LiveOutagePatience::of(sealed, liveDeliveryCadence_.cadence(floor));
    // The same limit that made the source late also makes it recovered, so a silence exactly equal
    // to the patience counts as recovered.
    return !(secondsSince(*lastLiveSegmentFinalizedAt_) > patience.patience);
}

// True while a closed window still holds a segment after the one the consumer is on: of 10
// segments, position 8 has one left and position 9 has none.
bool VideoSegmentProvider::hasOutageRunway() {
    std::int64_t t = -1;
    {
        SegmentCache::Monitor monitor(cache_);
        t = monitor.currentTargetIndex();
    }
    std::lock_guard guard(stateLock_);
    return liveOutageEndlistLatched_ && t >= 0 && t + 1 < static_cast<std::int64_t>(segments_.size());
}

// Reads and clears in one locked step and returns the old value, so of several callers only one
// learns that it ended the outage.
bool VideoSegmentProvider::clearLiveOutageLatch() {
    std::lock_guard guard(stateLock_);
    const bool was = liveOutageEndlistLatched_;
    liveOutageEndlistLatched_ = false;
    return was;
}

// The flag is set before the waiters are woken, so a request that returns and asks
// supportsBlockingReload() already finds the offer withdrawn. stateLock_ is released first because
// waiters take it while holding firstSegmentLock_.
void VideoSegmentProvider::haltLiveProduction() {
    {
        std::lock_guard guard(stateLock_);
        liveProductionHalted_ = true;
    }
    cancelWaiters();
}

// ---- rejoin and placements -------------------------------------------------------------------------

std::optional<LiveRejoinStart> VideoSegmentProvider::liveRejoinStart() {
    std::lock_guard guard(stateLock_);
    return liveRejoinStart_;
}

std::optional<LiveRejoinStart> VideoSegmentProvider::armLiveRejoin(double atSeconds) {
    std::lock_guard guard(stateLock_);
    // Searches from the newest segment back, which also decides the case of overlapping times. The
    // end of a segment is exclusive: with 4 s segments starting at 0, 4 and 8, a time of 9.5 gives
    // segment 2 with offset 1.5, and 8.0 gives segment 2 with offset 0.
    for (auto i = segments_.size(); i-- > 0;) {
        const auto& segment = segments_[i];
        if (segment.startSeconds <= atSeconds && atSeconds < segment.startSeconds + segment.durationSeconds) {
            liveRejoinStart_ = LiveRejoinStart{static_cast<std::int64_t>(i),
                                               std::max(atSeconds - segment.startSeconds, 0.0)};
            // Forgets the placement served for an earlier rejoin, so that noteStartOffsetServed()
            // can record the one for this start.
            servedLiveRejoinPlacement_.reset();
            return liveRejoinStart_;
        }
    }
    // A time in a gap or outside the list changes nothing: a start armed earlier and its served
    // placement both remain.
    return std::nullopt;
}

void VideoSegmentProvider::clearLiveRejoinStart() {
    std::lock_guard guard(stateLock_);
    liveRejoinStart_.reset();
}

void VideoSegmentProvider::noteStartOffsetServed(std::int64_t segment, double offset) {
    std::lock_guard guard(stateLock_);
    // The first placement served after arming is kept, and later playlist requests do not
    // overwrite it. An index outside the list is ignored.
    if (servedLiveRejoinPlacement_ || !inside(segment, segments_.size())) return;
    servedLiveRejoinPlacement_ = ServedRejoinPlacement{offset,
                                                       segments_[static_cast<std::size_t>(segment)].startSeconds};
}

void VideoSegmentProvider::noteLiveItemAxisServed(std::int64_t firstSegment) {
    std::lock_guard guard(stateLock_);
    // Keeps the start time of the first segment in the first playlist served. Later playlists
    // begin further on as the window slides, so overwriting would shift the axis;
    // clearServedLiveItemAxis() makes room for a new one.
    if (servedLiveItemAxisOutputSeconds_ || !inside(firstSegment, segments_.size())) return;
    servedLiveItemAxisOutputSeconds_ = segments_[static_cast<std::size_t>(firstSegment)].startSeconds;
}

std::optional<double> VideoSegmentProvider::servedLiveItemAxisOutputSeconds() {
    std::lock_guard guard(stateLock_);
    return servedLiveItemAxisOutputSeconds_;
}

void VideoSegmentProvider::clearServedLiveItemAxis() {
    std::lock_guard guard(stateLock_);
    servedLiveItemAxisOutputSeconds_.reset();
}

// ---- read-outs --------------------------------------------------------------------------------------

std::optional<double> VideoSegmentProvider::oldestResidentStartSeconds() {
    std::int64_t first = 0;
    {
        SegmentCache::Monitor monitor(cache_);
        const auto newest = monitor.highestEntryIndex();
        if (!newest) return std::nullopt;
        // Begins at the newest cached entry and asks contiguousStart() from there, instead of
        // taking the lowest cached index. An empty cache yields no value.
        first = *newest;
    }
    first = cache_.contiguousStart(first);
    std::lock_guard guard(stateLock_);
    // The cache and the segment list are read under different locks, so the index is checked
    // against the list before it is used.
    if (!inside(first, segments_.size())) return std::nullopt;
    return segments_[static_cast<std::size_t>(first)].startSeconds;
}

// Ends at the newest segment whose data is in the cache. liveListEnd() instead gives the end of
// the list, whether or not the cache holds that segment.
std::optional<double> VideoSegmentProvider::newestResidentSegmentEndSeconds() {
    std::optional<std::int64_t> newest;
    {
        SegmentCache::Monitor monitor(cache_);
        newest = monitor.highestEntryIndex();
    }
    std::lock_guard guard(stateLock_);
    if (!newest || !inside(*newest, segments_.size())) return std::nullopt;
    const auto& segment = segments_[static_cast<std::size_t>(*newest)];
    return segment.startSeconds + segment.durationSeconds;
}

VideoSegmentProvider::LiveReadout VideoSegmentProvider::liveReadout() {
    // All fields are copied under one hold of stateLock_, so they describe the same moment;
    // calling the single getters one after another would not guarantee that.
    std::lock_guard guard(stateLock_);
    LiveReadout readout;
    readout.lastLiveSegmentFinalizedAt = lastLiveSegmentFinalizedAt_;
    readout.deliveryCadence = liveDeliveryCadence_;
    readout.outageEndlistLatched = liveOutageEndlistLatched_;
    readout.productionHalted = liveProductionHalted_;
    readout.deliveryStalledLatched = liveDeliveryStalledLatched_;
    readout.sealedTargetDuration = liveTargetDurationSeal_.value;
    readout.firstVisible = liveFirstVisible_;
    readout.discontinuitySequence = discontinuitySequence_;
    readout.rejoinStart = liveRejoinStart_;
    readout.servedRejoinPlacement = servedLiveRejoinPlacement_;
    readout.servedLiveItemAxisOutputSeconds = servedLiveItemAxisOutputSeconds_;
    readout.mediaFetchCount = mediaFetchCount_;
    return readout;
}

}  // namespace halvex
