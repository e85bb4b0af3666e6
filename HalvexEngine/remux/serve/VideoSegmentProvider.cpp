/*
 * Answers playlist and segment requests from a cache that a producer fills, and moves that
 * producer when a request falls outside what it is making. A segment request declares its index as
 * the target, then is met from the cache, by a bounded wait, or by ride(), which may restart the
 * producer there. These choices rest on the last restart index, kept under stateLock_, and the
 * cache's highest stored index; the larger of the two serves as the production front. Sequential
 * playlists grow by appends in strict index order, and accepted appends wake the threads waiting
 * for a first segment.
 */
#include "HalvexEngine/remux/serve/VideoSegmentProvider.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "HalvexEngine/remux/serve/SlowServeSignal.h"
#include "Platform/Dispatch/ClockedWait.h"
#include "Platform/Foundation/FixedDigits.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextFormat.h"

namespace halvex {
namespace {

constexpr EngineLogEmitter providerLog{EngineLog::Category::session};

std::chrono::nanoseconds secondsToDuration(double seconds) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

std::string providerFixed(double value, int digits) { return platform::fixedDigits(value, digits); }

const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

std::int64_t segmentIndex(double elapsedSeconds, const std::vector<double>& durations) {
    // Written as a negation so that NaN also gives 0, along with zero and negative times.
    if (!(elapsedSeconds > 0) || durations.empty()) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        sum += durations[i];
        // A time exactly on a boundary belongs to the later segment: with durations 4, 4, 4 a time
        // of 4.0 does not stop at the first sum, 4, and returns 1 at the sum 8. Times at or past
        // the total get the last index.
        if (sum > elapsedSeconds) return static_cast<std::int64_t>(i);
    }
    return static_cast<std::int64_t>(durations.size()) - 1;
}

// The other members are built from config_, not from the moved-from parameter, so config_ has to
// be declared ahead of them in the class. The cache pointer must not be null, as it is
// dereferenced here.
VideoSegmentProvider::VideoSegmentProvider(Configuration configuration)
    : config_(std::move(configuration)),
      cache_(*config_.cache),
      segments_(config_.segments),
      lastRestartIndex_(config_.firstRestartIndex) {}

VideoSegmentProvider::~VideoSegmentProvider() = default;

// ---- init segments ---------------------------------------------------------------------------------

std::optional<SegmentData> VideoSegmentProvider::initSegmentData() {
    return cache_.waitForInitSegment(initSegmentWaitSeconds);
}

std::optional<SegmentData> VideoSegmentProvider::initSegmentData(std::optional<std::int64_t> version) {
    if (!version) return initSegmentData();
    return cache_.initSegmentData(*version);
}

std::int64_t VideoSegmentProvider::initVersion(std::int64_t forSegment) { return cache_.initVersion(forSegment); }

// ---- media segments --------------------------------------------------------------------------------

std::optional<SegmentData> VideoSegmentProvider::segmentData(std::int64_t index, SlowServeCallback onSlow) {
    if (!onSlow || config_.isLive) return serveSegment(index);
    // Set up before serveSegment(), which can block for a long time, and completed after it
    // whether or not there is data.
    SlowServeSignal signal(std::move(onSlow), slowServeThresholdSeconds, cache_.clock());
    auto data = serveSegment(index);
    signal.complete();
    return data;
}

std::optional<std::filesystem::path> VideoSegmentProvider::segmentFileURL(std::int64_t index) {
    {
        std::lock_guard guard(stateLock_);
        if (!inside(index, segments_.size())) return std::nullopt;
    }
    // Asking for the file also counts as a request: it moves the target and can restart the
    // producer. The guard above is released first because declareTarget() takes stateLock_ itself.
    declareTarget(index);
    return cache_.fileURL(index);
}

void VideoSegmentProvider::noteSegmentServed(std::int64_t index, bool succeeded) {
    if (config_.segmentServedHandler) config_.segmentServedHandler(index, succeeded);
}

std::int64_t VideoSegmentProvider::segmentCount() {
    std::lock_guard guard(stateLock_);
    return static_cast<std::int64_t>(segments_.size());
}

double VideoSegmentProvider::segmentDuration(std::int64_t index) {
    std::lock_guard guard(stateLock_);
    // In a sequential playlist the appended duration replaces the planned one; indices not yet
    // appended fall back to the plan, and unknown ones give 0.
    if (config_.sequentialAppendPlaylist && !config_.isLive && inside(index, seqDurations_.size())) {
        return seqDurations_[static_cast<std::size_t>(index)];
    }
    if (!inside(index, segments_.size())) return 0;
    return segments_[static_cast<std::size_t>(index)].durationSeconds;
}

bool VideoSegmentProvider::isDiscontinuity(std::int64_t index) {
    std::lock_guard guard(stateLock_);
    return inside(index, segments_.size()) && segments_[static_cast<std::size_t>(index)].discontinuous;
}

std::int64_t VideoSegmentProvider::lastRestartIndex() {
    std::lock_guard guard(stateLock_);
    return lastRestartIndex_;
}

std::int64_t VideoSegmentProvider::highestStoredIndex() {
    SegmentCache::Monitor monitor(cache_);
    return monitor.highestStoredIndex();
}

std::optional<SegmentData> VideoSegmentProvider::wait(std::int64_t index, double seconds) {
    return cache_.waitForSegment(index, seconds);
}

bool VideoSegmentProvider::nearActiveBase(std::int64_t index) {
    if (!config_.activeProducerBase) return false;
    const auto base = config_.activeProducerBase();
    // With base 40 this holds for 40 to 48 and fails for 39 and 49.
    return base && *base <= index && index - *base <= 8;
}

std::optional<SegmentData> VideoSegmentProvider::serveSegment(std::int64_t n) {
    if (n < 0) return std::nullopt;
    std::optional<std::int64_t> belowLiveWindow;
    {
        std::lock_guard guard(stateLock_);
        if (!inside(n, segments_.size())) return std::nullopt;
        if (config_.isLive && n < liveFirstVisible_) belowLiveWindow = liveFirstVisible_;
    }
    if (belowLiveWindow) {
        providerLog("[HLSVideoEngine] seg" + std::to_string(n) +
                    ": below live window (firstVisible=" + std::to_string(*belowLiveWindow) + "), fast 404");
        return std::nullopt;
    }
    const auto started = cache_.clock().continuous();
    // Must come before the waits: ride() restarts the producer only while n is the current target.
    // This call can itself restart the producer, so the cache bounds and lastRestartIndex() are
    // read after it.
    declareTarget(n);
    // Comes before the failure check, so a failed session still serves what it has stored.
    if (auto resident = cache_.residentData(n)) return answer(n, std::move(resident), started, false);
    if (cache_.productionFailed()) {
        providerLog("[HLSVideoEngine] seg" + std::to_string(n) + ": the session failed, nothing more is produced");
        return answer(n, std::nullopt, started, false);
    }

    std::optional<std::int64_t> lo, hi;
    std::int64_t hw = -1;
    {
        SegmentCache::Monitor monitor(cache_);
        lo = monitor.lowestEntryIndex();
        hi = monitor.highestEntryIndex();
        hw = monitor.highestStoredIndex();
    }
    const std::int64_t lr = lastRestartIndex();
    const bool empty = !lo;

    enum class Step { ride, nearResident };
    Step step = Step::ride;
    // Below the highest stored index, n is near only inside the resident span and at most two
    // before the last restart. From there up, it also has to lie at or after the lowest entry.
    // With entries 10 to 14, highest stored 14 and last restart 10, index 16 is near, while 5 goes
    // to ride().
    if (n < hw) {
        if (!empty && *lo <= n && n <= *hi && n >= lr - 2) step = Step::nearResident;
    } else if (n < lr - 2) {
        step = Step::ride;
    } else if (!empty) {
        if (*lo <= n) step = Step::nearResident;
    } else if (std::llabs(n - lr) <= 2) {
        // With an empty cache, an index within two of the last restart is taken to be on its way
        // and is waited for without another restart. With lr 40, index 42 waits and 43 rides.
        return answer(n, wait(n, forwardBackpressureWaitSeconds), started, false);
    }
    if (step == Step::ride) return ride(n, false, lo, hi, hw, started);

    if (n > *hi + 8) return ride(n, false, lo, hi, hw, started);
    if (n > *hi) {
        const std::int64_t front = std::max(highestStoredIndex(), lr);
        bool escalate = false;
        if (!config_.isLive) {
            const bool finished = config_.producerFinished && config_.producerFinished();
            bool frozen = false;
            {
                std::lock_guard guard(stateLock_);
                // The last wait for this same index ran out with the front where it is now, so
                // another full wait promises nothing. If n is 16 and the front was 14 at the miss,
                // a retry at front 14 escalates and one at front 15 waits again.
                frozen = forwardMissIndex_ == n && forwardMissFront_ == front;
            }
            if (finished || frozen) {
                providerLog("[HLSVideoEngine] seg" + std::to_string(n) +
                            ": #169 forward-wait march dead (front=" + std::to_string(front) + " " +
                            (finished ? "producer finished" : "frozen across a full wait") +
                            "); escalating to restart");
                escalate = true;
            }
        }
        // Entries from an earlier run can lie far ahead of the producer. With entries up to 50 but
        // a front of 20 after a backward restart, index 52 is close to hi yet 32 past the front,
        // so it escalates.
        if (front + 8 < n) escalate = true;
        if (escalate) return ride(n, true, lo, hi, hw, started);
        auto data = wait(n, forwardBackpressureWaitSeconds);
        if (!config_.isLive) {
            // Measured after the wait, so the next request compares with the front where this one
            // gave up, and before the guard because lastRestartIndex() takes stateLock_ itself.
            const std::int64_t frontNow = std::max(highestStoredIndex(), lastRestartIndex());
            std::lock_guard guard(stateLock_);
            if (data) {
                forwardMissIndex_ = forwardMissFront_ = noIndex;
            } else {
                forwardMissIndex_ = n;
                forwardMissFront_ = frontNow;
            }
        }
        return answer(n, std::move(data), started, false);
    }
    // A hole inside the resident span: just ahead of the running producer's start it is on its way.
    if (nearActiveBase(n)) {
        // If this short wait runs out, ride() takes over, and its own base check still holds back
        // a restart while n is near the base.
        if (auto data = wait(n, sparseHoleWaitSlice)) return answer(n, std::move(data), started, false);
    }
    return ride(n, false, lo, hi, hw, started);
}

// Waits for n in slices, at most three counted ones, and restarts the producer at n if need be.
// lo, hi and hw are the caller's earlier snapshot and go only into the log.
std::optional<SegmentData> VideoSegmentProvider::ride(std::int64_t n, bool skipBaseCheck,
                                                      const std::optional<std::int64_t>& lo,
                                                      const std::optional<std::int64_t>& hi, std::int64_t hw,
                                                      std::chrono::nanoseconds started) {
    // With no handler to restart the producer, one long wait is all that is tried. The last
    // argument marks in the log that the answer came through ride(), not that a restart happened.
    if (!config_.restartHandler) return answer(n, wait(n, forwardBackpressureWaitSeconds), started, true);
    auto& clock = cache_.clock();
    const auto deadline = clock.deadlineAfter(secondsToDuration(repositionRideCapSeconds));
    const bool baseCheck = !skipBaseCheck && config_.activeProducerBase;
    bool restartedHere = false;
    int attempt = 0;
    while (attempt < 3) {
        {
            // A session that failed meanwhile repositions nothing: nothing more will come.
            SegmentCache::Monitor monitor(cache_);
            if (monitor.productionFailed()) break;
        }
        // Slices spent here are not counted, so the time cap is what bounds them; the others are
        // bounded by the attempt limit.
        if (config_.restartActivity && config_.restartActivity()) {
            // A restart is being carried out: this slice does not count as an attempt.
            if (clock.continuous() >= deadline) break;
        } else {
            const bool nearBase = baseCheck && nearActiveBase(n);
            std::int64_t target = -1;
            {
                SegmentCache::Monitor monitor(cache_);
                target = monitor.currentTargetIndex();
            }
            // If a newer request has moved the target, this one only waits; restarting here would
            // pull the producer away from the newer place.
            if (target == n) {
                const bool again = lastRestartIndex() == n;
                // If the last restart was elsewhere, restart at once unless the producer's base is
                // near. If it was already at n, for instance through declareTarget(), attempts 0
                // and 1 just wait and attempt 2 restarts once, again unless the base is near.
                // After a restart made in this call, restartedHere keeps attempt 2 from repeating
                // it.
                const bool restart = again ? (attempt == 2 && !restartedHere && !nearBase) : !nearBase;
                if (restart) {
                    const std::string range = lo ? std::to_string(*lo) + ".." + std::to_string(*hi) : "empty";
                    providerLog("[HLSVideoEngine] seg" + std::to_string(n) +
                                ": out-of-range fetch (cache.range=" + range + " highWater=" + std::to_string(hw) +
                                " attempt=" + std::to_string(attempt + 1) + "/3), restarting producer");
                    restartProducerAt(n);
                    restartedHere = true;
                }
            }
            ++attempt;
        }
        if (auto data = wait(n, repositionWaitSlice)) return answer(n, std::move(data), started, true);
        // A closed cache or a failed session answers every wait at once: nothing will come, so do
        // not spin on it.
        SegmentCache::Monitor monitor(cache_);
        if (monitor.closed() || monitor.productionFailed()) break;
    }
    return answer(n, std::nullopt, started, true);
}

std::optional<SegmentData> VideoSegmentProvider::answer(std::int64_t n, std::optional<SegmentData> data,
                                                        std::chrono::nanoseconds started, bool restarted) {
    const double ms = std::chrono::duration<double, std::milli>(cache_.clock().continuous() - started).count();
    const auto resident = cache_.entryCount();
    if (data) {
        providerLog("[HLSVideoEngine] seg" + std::to_string(n) + ": served " + std::to_string(data->size()) +
                    " B (wait=" + providerFixed(ms, 1) + "ms cache=" + std::to_string(resident) +
                    " restarted=" + boolText(restarted) + ")");
    } else {
        providerLog("[HLSVideoEngine] seg" + std::to_string(n) + ": cache miss after " + providerFixed(ms, 0) +
                    "ms (cache=" + std::to_string(resident) + " restarted=" + boolText(restarted) + ")");
    }
    return data;
}

// restartHandler must be set: it is called here without a check, and the callers test it first.
void VideoSegmentProvider::restartProducerAt(std::int64_t n) {
    {
        std::lock_guard guard(stateLock_);
        // Set before the handler runs, so a request arriving during the restart already sees n as
        // the last restart index. The miss record is cleared because it was measured against the
        // old front.
        lastRestartIndex_ = n;
        forwardMissIndex_ = forwardMissFront_ = noIndex;
    }
    config_.restartHandler(n);
    SegmentCache::Monitor monitor(cache_);
    // Otherwise the old run's mark would stay the front: after storing up to 50 and restarting at
    // 20, the front would still read 50.
    monitor.resetHighestStoredIndex();
}

void VideoSegmentProvider::declareTarget(std::int64_t n) {
    {
        std::lock_guard guard(stateLock_);
        ++mediaFetchCount_;
    }
    std::int64_t previous = -1;
    {
        SegmentCache::Monitor monitor(cache_);
        // Has to be read before the cache's target is overwritten below; the backward-jump test
        // compares n with it.
        previous = monitor.currentTargetIndex();
    }
    cache_.declareTarget(n);
    if (n != previous && config_.segmentPlacedHandler) config_.segmentPlacedHandler(n);
    // A failed session neither re-anchors nor fails again: what it has is all it serves.
    if (cache_.productionFailed()) return;

    const bool resident = cache_.fileURL(n).has_value();
    if (!config_.isLive && !resident) {
        // A segment folded twice is given up through unrecoverableGapHandler. One folded once gets
        // a restart at n, but only if the last restart was not already there, so repeated requests
        // do not keep restarting the producer.
        const auto folds = cache_.foldCount(n);
        if (folds >= 2) {
            providerLog("[VideoSegmentProvider] #358 seg" + std::to_string(n) + " folded by " + std::to_string(folds) +
                        " pumps and requested again; no re-anchor can open it, failing the source");
            if (config_.unrecoverableGapHandler) config_.unrecoverableGapHandler(n);
            return;
        }
        if (folds == 1 && n != lastRestartIndex() && config_.restartHandler) {
            providerLog("[VideoSegmentProvider] #358 seg" + std::to_string(n) +
                        " was folded away by the cutter; re-anchoring the producer there so its boundary can open");
            restartProducerAt(n);
            return;
        }
    }
    // Only a backward move of more than two segments counts: from 20, index 18 is let through and
    // 17 is a jump.
    if (!(previous >= 0 && n < previous - 2 && config_.restartHandler)) return;
    const std::string jump = std::to_string(previous) + " -> " + std::to_string(n);
    auto restartBackward = [&] {
        providerLog("[HLSVideoEngine] declareTarget backward jump " + std::to_string(previous) + " \u2192 " +
                    std::to_string(n) + ", proactively restarting producer");
        restartProducerAt(n);
    };
    if (!resident) {
        restartBackward();
        return;
    }
    std::int64_t reach = n;
    {
        SegmentCache::Monitor monitor(cache_);
        reach = monitor.contiguousEnd(n);
    }
    const std::int64_t front = std::max(highestStoredIndex(), lastRestartIndex());
    // Resident data at n is not enough if it soon runs out. With segments 20 to 23 present and the
    // front at 40, reach is 23, only 3 past n, so the producer restarts. A run that goes on to 28
    // or meets the front is left alone.
    if (reach < front && reach - n < 8) {
        providerLog("[HLSVideoEngine] declareTarget backward jump " + jump + ": resident only through seg" +
                    std::to_string(reach) + ", which is below the march front " + std::to_string(front) +
                    ", so the band ends in a gap nothing is producing");
        restartBackward();
    } else {
        providerLog("[HLSVideoEngine] declareTarget backward jump " + jump + ": resident through seg" +
                    std::to_string(reach) + " (march front " + std::to_string(front) + "), no restart");
    }
}

// ---- playlists ---------------------------------------------------------------------------------------

HLSPlaylistKind VideoSegmentProvider::playlistKind() {
    if (config_.isLive) return HLSPlaylistKind::live;
    return config_.sequentialAppendPlaylist ? HLSPlaylistKind::event : HLSPlaylistKind::vod;
}

MediaPlaylistWindow VideoSegmentProvider::mediaPlaylistWindow() {
    if (config_.isLive) return liveMediaPlaylistWindow();
    std::lock_guard guard(stateLock_);
    const auto count = ++refreshCounter_;
    MediaPlaylistWindow window;
    window.refreshCounter = count;
    switch (playlistKind()) {
        case HLSPlaylistKind::vod: window.endIndex = static_cast<std::int64_t>(segments_.size()); break;
        case HLSPlaylistKind::event:
            // Covers a segment only when it has both a plan entry and an appended duration: 100
            // planned and 7 appended give an end index of 7.
            window.endIndex = static_cast<std::int64_t>(std::min(segments_.size(), seqDurations_.size()));
            if (seqEnded_) window.refreshCounter.reset();
            break;
        case HLSPlaylistKind::live: break;
    }
    return window;
}

void VideoSegmentProvider::appendSequentialSegment(std::int64_t index, double durationSeconds) {
    {
        std::unique_lock guard(stateLock_);
        const auto expected = static_cast<std::int64_t>(seqDurations_.size());
        // An index must equal its position in seqDurations_, so a repeated or skipped one is
        // logged and dropped. With three appended, only index 3 is taken.
        if (index != expected) {
            guard.unlock();
            providerLog("[HLSVideoEngine] sequential segment append out of order: got index=" + std::to_string(index) +
                        ", expected " + std::to_string(expected) + "; ignoring");
            return;
        }
        // A zero or negative duration still takes its slot, as 0, to keep later indices in line,
        // but does not count toward the start that waitForSequentialStart() waits for.
        seqDurations_.push_back(std::max(durationSeconds, 0.0));
        if (durationSeconds > 0) ++seqAdvertisableCount_;
    }
    // Called with stateLock_ released: waitForSequentialStart() takes firstSegmentLock_ and then
    // stateLock_, and taking them the other way round here could deadlock.
    broadcastFirstSegmentCondition();
}

void VideoSegmentProvider::markSequentialEnded() {
    {
        std::lock_guard guard(stateLock_);
        seqEnded_ = true;
    }
    broadcastFirstSegmentCondition();
}

void VideoSegmentProvider::markSequentialStartupAborted() {
    {
        std::lock_guard guard(stateLock_);
        seqStartupAborted_ = true;
    }
    broadcastFirstSegmentCondition();
}

void VideoSegmentProvider::cancelWaiters() {
    std::lock_guard guard(firstSegmentLock_);
    waitersCancelled_ = true;
    ++firstSegmentBroadcasts_;
    firstSegmentCondition_.notify_all();
}

void VideoSegmentProvider::markProductionFailed() {
    if (config_.isLive) return;
    cache_.markProductionFailed();
}

void VideoSegmentProvider::broadcastFirstSegmentCondition() {
    // Holding the lock closes the gap between a waiter's check and its sleep; without it a
    // notification could fall in between and be missed.
    std::lock_guard guard(firstSegmentLock_);
    ++firstSegmentBroadcasts_;
    firstSegmentCondition_.notify_all();
}

bool VideoSegmentProvider::waitForSequentialStart(double timeoutSeconds) {
    std::unique_lock lock(firstSegmentLock_);
    ++parkedWaiters_;
    std::optional<bool> outcome;
    auto decided = [&] {
        // Cancellation beats a segment that is already there. After that, a segment with a
        // positive duration or a marked end gives true, even if startup was also marked aborted.
        if (waitersCancelled_) {
            outcome = false;
            return true;
        }
        std::lock_guard guard(stateLock_);
        if (seqAdvertisableCount_ > 0 || seqEnded_) {
            outcome = true;
        } else if (seqStartupAborted_) {
            outcome = false;
        }
        return outcome.has_value();
    };
    // A negative timeout is treated as 0. If nothing is decided by the deadline, the result is
    // false.
    const auto deadline = cache_.clock().deadlineAfter(secondsToDuration(std::max(timeoutSeconds, 0.0)));
    platform::waitUntil(firstSegmentCondition_, lock, cache_.clock(), deadline, decided);
    --parkedWaiters_;
    return outcome.value_or(false);
}

// ---- master playlist ---------------------------------------------------------------------------------

std::optional<std::string> VideoSegmentProvider::staticMasterPlaylistBody() { return std::nullopt; }
std::optional<std::string> VideoSegmentProvider::codecs() { return config_.codecsString; }
std::optional<VideoResolution> VideoSegmentProvider::resolution() { return config_.resolution; }
std::optional<HLSVideoRange> VideoSegmentProvider::videoRange() { return config_.videoRange; }
std::optional<std::string> VideoSegmentProvider::supplementalCodecs() { return config_.supplementalCodecsString; }
std::optional<double> VideoSegmentProvider::frameRate() { return config_.frameRate; }
std::optional<std::string> VideoSegmentProvider::hdcpLevel() { return config_.hdcpLevel; }
std::optional<std::string> VideoSegmentProvider::closedCaptions() { return std::string("NONE"); }
bool VideoSegmentProvider::segmentsIndependent() { return config_.segmentsIndependent; }

std::optional<std::int64_t> VideoSegmentProvider::bandwidth() {
    // averageBandwidth() has a value on both of its paths, so the dereference holds. An average of
    // 2,000,000 doubles to 4,000,000 and is raised to 5,000,000; one of 8,000,000 gives
    // 16,000,000.
    return std::max<std::int64_t>(2 * *averageBandwidth(), 5'000'000);
}

std::optional<std::int64_t> VideoSegmentProvider::averageBandwidth() {
    return config_.sourceBitrate > 0 ? config_.sourceBitrate : 25'000'000;
}

bool VideoSegmentProvider::inside(std::int64_t index, std::size_t count) {
    return index >= 0 && static_cast<std::size_t>(index) < count;
}

std::optional<std::string> VideoSegmentProvider::languageName(const std::string& identifier) const {
    const auto locale = config_.displayLocale ? *config_.displayLocale : platform::currentLocaleIdentifier();
    return platform::languageDisplayName(identifier, locale);
}

std::optional<AudioRenditionEntry> VideoSegmentProvider::audioRendition() {
    if (!config_.audioLanguage) return std::nullopt;
    return AudioRenditionEntry{*config_.audioLanguage,
                               languageName(*config_.audioLanguage).value_or(*config_.audioLanguage)};
}

// ---- the facade's questions --------------------------------------------------------------------------

bool VideoSegmentProvider::isProduced(std::int64_t index) {
    const auto lr = lastRestartIndex();
    if (index < lr) return false;
    // Also counts segments up to 8 past the front, which may not be stored yet: with last restart
    // 10 and highest stored 14 the range is 10 to 22.
    return index <= std::max(highestStoredIndex(), lr) + 8;
}

std::optional<VideoSegmentProvider::CachedSegmentFile> VideoSegmentProvider::cachedSegmentFile(double atSeconds) {
    std::optional<CachedSegmentFile> found;
    {
        std::lock_guard guard(stateLock_);
        // Searched from the end, so where two segments overlap the later one wins. A segment's end
        // time is not part of it.
        for (auto i = segments_.size(); i-- > 0;) {
            const auto& segment = segments_[i];
            if (segment.startSeconds <= atSeconds && atSeconds < segment.startSeconds + segment.durationSeconds) {
                found = CachedSegmentFile{static_cast<std::int64_t>(i), segment.startSeconds, {}};
                break;
            }
        }
    }
    if (!found) return std::nullopt;
    auto file = cache_.fileURL(found->index);
    if (!file) return std::nullopt;
    found->file = *file;
    return found;
}

std::int64_t VideoSegmentProvider::segmentIndex(double atSeconds) {
    std::vector<double> durations;
    {
        std::lock_guard guard(stateLock_);
        durations.reserve(segments_.size());
        for (const auto& segment : segments_) durations.push_back(segment.durationSeconds);
    }
    // The halvex:: prefix is needed, since the plain name would find this member function.
    return halvex::segmentIndex(atSeconds, durations);
}

bool VideoSegmentProvider::segmentFileExists(std::int64_t index) { return cache_.fileURL(index).has_value(); }

std::uint64_t VideoSegmentProvider::mediaFetchCount() {
    std::lock_guard guard(stateLock_);
    return mediaFetchCount_;
}

}  // namespace halvex
