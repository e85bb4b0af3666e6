// The facade's live window and live edge (the window step fed by the routes' edge candidates, the
// published live figures, the one-second tick, the runway watch, the resume clamp and the jump to
// the edge) and the end of a live source outage (the outage window's decision, the resume watch, the
// end of waiting when the source read is given up) with the item-death confirmation of the native
// route. Main executor throughout; tasks hold the engine weakly.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/ingest/LiveIngestSourceInfo.h"
#include "HalvexEngine/io/IOReader.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/remux/produce/HLSSegmentProducer.h"
#include "HalvexEngine/remux/serve/VideoSegmentProvider.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerItem.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/FixedDigits.h"
#include "Platform/Media/CMTime.h"

namespace halvex {

namespace {

constexpr EngineLogEmitter liveEdgeLog{EngineLog::Category::engine};

std::string liveEdgeFixed(double value, int decimals) { return platform::fixedDigits(value, decimals); }

// Session seconds of an item time: the newest seam at or before it, else the published shift.
double liveEdgeSessionSeconds(const PresentationAxisMap& axis, double itemSeconds, double publishedShift) {
    // Walks from the newest seam back, so the first one that starts at or before the item time
    // wins. With seams at item 0 (shift 100) and item 50 (shift 130), item time 60 gives 190 and
    // item time 40 gives 140. The order matters: a forward walk would stop at the oldest seam and
    // give 160 for item time 60.
    for (auto seam = axis.seams().rbegin(); seam != axis.seams().rend(); ++seam) {
        if (seam->itemSeconds <= itemSeconds) return itemSeconds + seam->shiftSeconds;
    }
    // Reached with no seams at all, or with an item time that lies before the first one.
    return itemSeconds + publishedShift;
}

}  // namespace

// ---- the live edge state ---------------------------------------------------------------------------

void HalvexEngine::LiveEdgeState::resetForTeardown() {
    // Both tasks are cancelled here as well as forgotten, so neither the resume watch nor the
    // one-second tick goes on into the next session.
    cancelAndClear(liveOutageResumeWatcher);
    // Left set, this flag would make the next session's first outage take the given-up path,
    // although its source is still being read.
    liveOutageSourceGivenUp = false;
    cancelAndClear(liveWindowTimerTask);
    liveWindow.reset();
    liveBehindWhenLastAdvancing = 0;
    lastPublishedLivePlayhead.reset();
    lastLiveCadenceSamplePlayhead.reset();
    lastLiveCushionLogAt.reset();
    liveThinRunwayNoted = false;
    // Without a healthy generation the runway watch stays silent until the next item has once held
    // enough media.
    liveRunwayHealthyGeneration.reset();
}

// ---- readers ---------------------------------------------------------------------------------------

std::optional<double> HalvexEngine::liveWindowStart() const {
    const auto range = seekableLiveRange();
    if (!range) return std::nullopt;
    return range->lowerBound;
}

std::optional<double> HalvexEngine::liveWindowEnd() const {
    const auto range = seekableLiveRange();
    if (!range) return std::nullopt;
    return range->upperBound;
}

// The oldest segment the producer still holds, moved from its output axis to session seconds so it
// can be compared with the playhead and the edge. Empty means there is no session, no provider or
// no resident segment yet, which differs from a floor of zero.
std::optional<double> HalvexEngine::nativeLiveResidentFloorSeconds() const {
    if (!nativeVideoSession_) return std::nullopt;
    const auto provider = nativeVideoSession_->segmentProvider();
    if (!provider) return std::nullopt;
    const auto oldest = provider->oldestResidentStartSeconds();
    if (!oldest) return std::nullopt;
    return liveEdgeSessionSeconds(axis_.presentationAxis, *oldest, playlistShiftSeconds.get());
}

// Empty as long as the provider reports no sealed duration. The verdict step then keeps the target
// duration its window already had instead of clearing it.
std::optional<double> HalvexEngine::nativeLiveSealedTargetDuration() const {
    if (!nativeVideoSession_) return std::nullopt;
    const auto provider = nativeVideoSession_->segmentProvider();
    if (!provider) return std::nullopt;
    const auto sealed = provider->liveReadout().sealedTargetDuration;
    if (!sealed) return std::nullopt;
    return static_cast<double>(*sealed);
}

// A missing session or producer counts as not parked, so true means an existing producer reports
// itself parked.
bool HalvexEngine::nativeLiveProducerParked() const {
    if (!nativeVideoSession_) return false;
    const auto producer = nativeVideoSession_->currentProducer();
    return producer && producer->liveHeadroomParked();
}

void HalvexEngine::surfaceLiveIngestSubtitleRenditions() {
    // The cast is the test: a source without a custom reader, or with one that does not implement
    // the ingest interface, yields null and surfaces nothing.
    const auto* source = dynamic_cast<const LiveIngestSourceInfo*>(source_.customReader.get());
    if (source) subtitleSession_->surfaceLiveSubtitleRenditions(source->subtitleRenditions());
}

bool HalvexEngine::placeLiveRejoin(double target) {
    // Tries to have the provider start the next item at a session time. True means a segment start
    // was armed. On false nothing was placed, and the caller has to rely on the seek it stashed.
    const auto provider = nativeVideoSession_ ? nativeVideoSession_->segmentProvider() : nullptr;
    // The producer's output axis through the presentation axis, else the published shift.
    const double output = liveOutputSeconds(target).value_or(target - playlistShiftSeconds.get());
    // A missing provider and a provider that finds no segment for this output time end in the same
    // empty result, so both take the fallback below.
    const auto start = provider ? provider->armLiveRejoin(output) : std::nullopt;
    if (!start) {
        liveEdgeLog(
            "[HalvexEngine] #454 the place it held is not in a segment the producer still holds, so the fresh "
            "item joins as before and the stashed seek decides",
            EngineLog::Category::engine);
        return false;
    }
    liveEdgeLog("[HalvexEngine] #454 placing the fresh item at " + liveEdgeFixed(target, 2) +
                    "s in its own playlist: segment " + std::to_string(start->segmentIndex) + " + " +
                    liveEdgeFixed(start->secondsIntoSegment, 2) + "s (output " + liveEdgeFixed(output, 2) +
                    "s), so it never joins the edge to be corrected off it",
                EngineLog::Category::engine);
    return true;
}

// ---- the window step -------------------------------------------------------------------------------

void HalvexEngine::updateLiveEdgeVerdict(double candidate) {
    // One pass of the live window: edge, playhead, floor, verdict, then the clock's published
    // figures. Several steps compare against the previous pass, so their order matters. Without a
    // window there is nothing to judge and the clock is left as it is.
    if (!live_.liveWindow) return;
    // The pass works on a copy and stores it back once the verdict is made, so the stored window
    // does not hold a new edge beside an old verdict.
    LiveWindow window = *live_.liveWindow;
    // 2. The edge only grows.
    const double e = std::max(candidate, window.edgeTime);
    // With the edge at 120, a candidate of 126 records a step of 6, while 118 keeps the edge at
    // 120 and the earlier step. The first candidate is not recorded as a step, since the distance
    // from zero is a starting position and not a growth.
    if (window.edgeTime > 0 && window.edgeTime < e) window.lastEdgeStepSeconds = e - window.edgeTime;
    window.edgeTime = e;
    // 3.-4.
    const double p = clock().currentTime().get();
    window.playhead = p;
    // The floor is replaced even by an empty value, because segments may be gone, whereas the
    // target duration below is replaced only by a positive new one.
    window.residentFloorSeconds = nativeLiveResidentFloorSeconds();
    if (const auto sealed = nativeLiveSealedTargetDuration(); sealed && *sealed > 0) {
        window.targetDurationSeconds = *sealed;
    }
    // 5.-6. A tracking distance only from a steadily advancing, playing picture.
    const double advance = live_.lastPublishedLivePlayhead ? p - *live_.lastPublishedLivePlayhead : 0;
    // Samples lie at least half a second of playhead apart. After a jump backwards this stays
    // closed until the playhead has passed the last sample by that much.
    const bool cadenceOpen = !live_.lastLiveCadenceSamplePlayhead || p - *live_.lastLiveCadenceSamplePlayhead >= 0.5;
    // A pass at 100.6 after one at 100.0 counts as steady progress. An advance of 0 is a stall and
    // one of 1.5 or more is treated as a jump; neither may teach the window a tracking distance.
    const bool record = state.get().kind() == PlaybackState::Kind::playing && !isSeeking.get() && advance > 0 &&
                        advance < 1.5 && cadenceOpen;
    if (record) live_.lastLiveCadenceSamplePlayhead = p;
    // 7.-9. The placement audit of a fresh rejoin speaks while the verdict is made.
    window.evaluateEdge(record);
    auditLivePlacement();
    // Stored before the clock setters below run, so code that reads the window from here on sees
    // the same edge and verdict that are about to be published.
    live_.liveWindow = window;
    // 10.
    if (live_.lastPublishedLivePlayhead && p > *live_.lastPublishedLivePlayhead + 0.05) {
        // Kept only while the picture moves by more than 0.05 s. During a stall the distance below
        // goes on growing with the edge, while this one stays at what it was when playback last
        // advanced.
        live_.liveBehindWhenLastAdvancing = std::max(0.0, e - p);
    }
    // Must come after the advance test and the step above, which both need the playhead of the
    // previous pass. Set earlier, both would see an advance of zero.
    live_.lastPublishedLivePlayhead = p;
    // 11. A verdict flip is stated with the figures it was decided on.
    const double behind = std::max(0.0, e - p);
    // The clock still carries the previous verdict here, because the setter runs further down.
    // That keeps this to one line per flip instead of one per pass.
    if (window.isAtEdge != clock().isAtLiveEdge().get()) {
        // The logged base is the sealed target duration if there is one, else the learned tracking
        // distance, else the last edge step. A target duration of 6 s is logged as tolerance 8 and
        // exitAbove 10.
        double base = window.lastEdgeStepSeconds;
        if (window.targetDurationSeconds) {
            base = *window.targetDurationSeconds;
        } else if (const auto learned = window.trackingTolerance()) {
            base = *learned;
        }
        const auto cadence = window.trackingTolerance();
        liveEdgeLog("[HalvexEngine] #104 live edge verdict " + std::string(window.isAtEdge ? "AT EDGE" : "BEHIND") +
                        ": behind=" + liveEdgeFixed(behind, 2) + "s playhead=" + liveEdgeFixed(p, 2) +
                        "s edge=" + liveEdgeFixed(e, 2) +
                        "s lastEdgeStep=" + liveEdgeFixed(window.lastEdgeStepSeconds, 2) + "s targetDuration=" +
                        (window.targetDurationSeconds ? liveEdgeFixed(*window.targetDurationSeconds, 2) + "s"
                                                      : std::string("none")) +
                        " trackingCadence=" + (cadence ? liveEdgeFixed(*cadence, 2) + "s" : std::string("none")) +
                        " tolerance=" + liveEdgeFixed(base + 2, 2) + "s exitAbove=" + liveEdgeFixed(base + 4, 2) + "s",
                    EngineLog::Category::session);
    }
    // 12. The clock's live figures.
    clock_->setLiveEdgeTime(e);
    // A window length means the viewer can move back in time, so a range from the floor to the
    // edge is published. A live-only session clears the range but still gets the edge, the verdict
    // and the distance.
    if (window.windowSeconds) {
        clock_->setSeekableLiveRange(PlaybackClock::Range{window.seekableFloor(), e});
    } else {
        clock_->setSeekableLiveRange(std::nullopt);
    }
    clock_->setIsAtLiveEdge(window.isAtEdge);
    clock_->setBehindLiveSeconds(behind);
    // 13.
    sampleLiveRunway(window);
}

void HalvexEngine::liveLoopbackClockStep() {
    // The candidate is the item's seekable end lifted to session time by the published shift and
    // this item's own offset. An end of 42 with shift 100 and offset 5 gives 147.
    if (!isLive.get() || !nativeHost_) return;
    updateLiveEdgeVerdict(nativeHost_->seekableEnd.get() + playlistShiftSeconds.get() +
                          liveAxis_.liveItemAxisOffsetSeconds);
}

void HalvexEngine::startLiveWindowTimer(const std::shared_ptr<NativeAVPlayerHost>& host) {
    // The earlier tick goes first, even when the session is not live, so at most one timer feeds
    // the window and none stays bound to a replaced host.
    live_.liveWindowTimerTask.cancel();
    live_.liveWindowTimerTask = {};
    if (!isLive.get()) return;
    // Weak references let the engine and the host go away while the task sleeps. The strong ones
    // taken after the sleep last for one tick only.
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    std::weak_ptr<NativeAVPlayerHost> weakHost = host;
    platform::Clock* clock = &timeSource_;
    live_.liveWindowTimerTask =
        platform::spawn(platform::mainExecutor(), [weak, weakHost, clock]() -> platform::Task<void> {
            while (!platform::isCancelled()) {
                try {
                    co_await platform::sleepFor(*clock, std::chrono::seconds(1));
                } catch (...) {
                    co_return;  // a cancelled sleep ends the tick
                }
                auto engine = weak.lock();
                auto tickHost = weakHost.lock();
                // A vanished engine or host ends the loop for good; a new host needs another call
                // to start the timer.
                if (!engine || !tickHost) co_return;
                // A session that is not live merely skips the step, and the loop goes on ticking.
                if (engine->isLive.get()) {
                    engine->updateLiveEdgeVerdict(tickHost->seekableEnd.get() + engine->playlistShiftSeconds.get());
                }
            }
        });
}

// ---- the #524 runway watch ---------------------------------------------------------------------------

double HalvexEngine::nativeItemRunwaySeconds() const {
    // Seconds of fetched media ahead of the item's clock. No player or no current item counts as
    // zero runway.
    const auto player = currentAVPlayer.get();
    if (!player) return 0;
    const auto item = player->currentItem.value();
    if (!item) return 0;
    const double now = platform::CMTimeGetSeconds(item->currentTime());
    double total = 0;
    // Sums the parts that lie ahead and leaves gaps out. At item time 10, loaded ranges 8 to 12
    // and 14 to 15 give 2 + 1 = 3 seconds, and a range that ended before 10 adds nothing.
    for (const auto& range : item->loadedTimeRanges.value()) {
        if (!range.isValid()) continue;
        const double start = platform::CMTimeGetSeconds(range.start);
        const double end = start + platform::CMTimeGetSeconds(range.duration);
        if (end > now) total += end - std::max(now, start);
    }
    return total;
}

void HalvexEngine::sampleLiveRunway(const LiveWindow& window) {
    // The verdict step can run more often than once a second, since both the tick and the loopback
    // route drive it, so the sampling is limited here.
    const auto now = timeSource_.continuous();
    if (live_.lastLiveCushionLogAt && now - *live_.lastLiveCushionLogAt < std::chrono::seconds(1)) return;
    live_.lastLiveCushionLogAt = now;
    const double p = clock().currentTime().get();
    const double e = window.edgeTime;
    // The playhead and edge travel as values, so the check reports the figures of the pass that
    // asked for it even if it runs later.
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    platform::spawn(platform::mainExecutor(), [weak, p, e]() -> platform::Task<void> {
        if (auto engine = weak.lock()) co_await engine->checkLiveRunway(p, e);
    });
}

platform::Task<void> HalvexEngine::checkLiveRunway(double playhead, double edge) {
    const double r = nativeItemRunwaySeconds();
    // Runway is judged per item. With no host the generation is -1.
    const int generation = nativeHost_ ? nativeHost_->sessionID : -1;
    // Two seconds or more marks this item as having been healthy and re-arms the notice for its
    // next dip.
    if (r >= 2) {
        live_.liveRunwayHealthyGeneration = generation;
        live_.liveThinRunwayNoted = false;
        co_return;
    }
    // A fresh item starts with an empty buffer, so a short runway is reported only after the same
    // item has once been healthy, and once per dip. Runways of 3, 1.5, 1.2, 2.5 and 1 second give
    // notices at 1.5 and at 1.
    if (live_.liveRunwayHealthyGeneration != generation || live_.liveThinRunwayNoted) co_return;
    live_.liveThinRunwayNoted = true;
    liveEdgeLog("[HalvexEngine] #524 the client is running thin: it holds " + liveEdgeFixed(r, 2) +
                    "s of fetched runway, playhead " + liveEdgeFixed(playhead, 2) + "s against a seekable edge of " +
                    liveEdgeFixed(edge, 2) + "s (which already carries the holdback)",
                EngineLog::Category::session);
}

// ---- resume clamp and the jump to the edge -----------------------------------------------------------

void HalvexEngine::applyLiveResumeClamp() {
    // Run on resume, it decides from the window's last stored edge and playhead, not from a fresh
    // reading, and moves the playhead at most once per call.
    if (!isLive.get() || !live_.liveWindow) return;
    const LiveWindow& window = *live_.liveWindow;
    const auto w = window.windowSeconds;
    const double e = window.edgeTime;
    const double p = window.playhead;
    const bool on = loadedOptions_.clampsLiveResumeToWindow;
    const double behind = std::max(0.0, e - p);
    // This is the playhead, held to the edge: a playhead past the edge counts as being exactly on
    // it, with a distance of zero.
    const double q = e - behind;
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    // Without a window there is no older position to return to, so a lag of more than 45 s is
    // answered with a jump to the edge.
    if (!w) {
        if (on && behind > 45) {
            liveEdgeLog("[HalvexEngine] live resume clamp: behind=" + liveEdgeFixed(behind, 1) +
                            "s window=live-only -> edge snap",
                        EngineLog::Category::session);
            // The notice goes out before the seek is spawned. Its first figure is the seconds
            // skipped, its second the distance to the edge afterwards, here zero.
            liveResumeClamped.send(LiveResumeClamp{behind, 0});
            platform::spawn(platform::mainExecutor(), [weak]() -> platform::Task<void> {
                if (auto engine = weak.lock()) co_await engine->seekToLiveEdge();
            });
            return;
        }
    } else if (on) {
        const double lower = window.seekableFloor();
        // The 5 s margin applies once the edge has passed the window length. Before that the floor
        // need not be moving yet, so a playhead close behind the start of a young session stays
        // where it is unless it is below the floor.
        const bool due = e > *w ? q < lower + 5 : q < lower;
        if (due) {
            // The target lies 5 s inside the window, so a moving floor does not overtake it at
            // once. With floor 300, edge 600 and playhead 303, the seek goes to 305 and the notice
            // carries 2 and 295.
            const double target = lower + 5;
            liveEdgeLog("[HalvexEngine] live resume clamp: behind=" + liveEdgeFixed(behind, 1) +
                            "s window=" + liveEdgeFixed(*w, 0) + " -> seek " + liveEdgeFixed(target, 1),
                        EngineLog::Category::session);
            liveResumeClamped.send(LiveResumeClamp{std::max(0.0, target - q), std::max(0.0, e - target)});
            platform::spawn(platform::mainExecutor(), [weak, target]() -> platform::Task<void> {
                if (auto engine = weak.lock()) co_await engine->seek(target, SeekOrigin::host);
            });
            return;
        }
    }
    // With clamping on, everything due has returned above, so this leaves quietly. With it off, a
    // lag beyond 45 s is logged and the position is left to the host.
    if (on || !(behind > 45)) return;
    liveEdgeLog("[HalvexEngine] live resume clamp deferred to host: behind=" + liveEdgeFixed(behind, 1) +
                    "s window=" + (w ? liveEdgeFixed(*w, 0) : std::string("live-only")),
                EngineLog::Category::session);
}

platform::Task<void> HalvexEngine::seekToLiveEdge() {
    auto keep = shared_from_this();  // the engine outlives the jump it runs
    if (!isLive.get() || !live_.liveWindow) {
        liveEdgeLog("[HalvexEngine] seekToLiveEdge() ignored: no live session (state=" + state.get().description() +
                        ", live=" + (isLive.get() ? "true" : "false") + ")",
                    EngineLog::Category::engine);
        co_return;
    }
    // A windowed session uses the ordinary seek in session seconds. The live-only path below works
    // on the item's own clock instead.
    if (live_.liveWindow->windowSeconds) {
        const double edge = live_.liveWindow->edgeTime;
        co_await seek(edge, SeekOrigin::host);
        co_return;
    }
    // The local reference keeps this host alive across the awaited seek, even if the engine
    // switches to another one meanwhile.
    const auto host = nativeHost_;
    if (!host) {
        liveEdgeLog("[HalvexEngine] seekToLiveEdge() ignored: live-only session with no native item to snap",
                    EngineLog::Category::engine);
        co_return;
    }
    const double clockTarget = std::max(0.0, host->seekableEnd.get());
    liveEdgeLog("[HalvexEngine] live-only edge snap: clockTarget=" + liveEdgeFixed(clockTarget, 1),
                EngineLog::Category::engine);
    co_await host->seek(clockTarget, std::nullopt);
    // The item clock and both published times are set together after the seek, so they agree on
    // the new position. A target of 42 with shift 100 publishes 142.
    axis_.nativeClockSeconds = clockTarget;
    const double snapped = clockTarget + playlistShiftSeconds.get();
    clock_->setCurrentTime(snapped);
    clock_->setSourceTime(snapped);
}

// ---- live source outages ------------------------------------------------------------------------------

bool HalvexEngine::liveSourceDeliveringAgain() const {
    // Without a session or provider the answer is no, which leads the outage decision to waiting
    // rather than to a swap.
    if (!nativeVideoSession_) return false;
    const auto provider = nativeVideoSession_->segmentProvider();
    return provider && provider->liveDeliveryRecoveredAfterOutage();
}

bool HalvexEngine::liveOutageWindowExpired() {
    // 1.-2. Only a live session whose provider latched the end of its list ran out of an outage.
    if (!isLive.get() || !nativeVideoSession_) return false;
    const auto provider = nativeVideoSession_->segmentProvider();
    // False hands the end back to the caller as no outage. Each path beyond this point returns
    // true, meaning the outage has been answered here.
    if (!provider || !provider->liveReadout().outageEndlistLatched) return false;
    // 3. The source read was already given up: the host retunes.
    if (live_.liveOutageSourceGivenUp) {
        // A watcher has nothing left to observe once the read is given up, so it is stopped before
        // the last frame is held.
        live_.liveOutageResumeWatcher.cancel();
        live_.liveOutageResumeWatcher = {};
        liveEdgeLog(
            "[HalvexEngine] #446 the window ran out and the source read is already given up; holding the last "
            "frame, and the session is the host's to retune",
            EngineLog::Category::engine);
        return true;
    }
    // 4. The source delivers again: a fresh item at the place it held.
    if (liveSourceDeliveringAgain()) {
        // Read before the item is swapped, since this is the place the fresh item should take up
        // again.
        const double t = clock().currentTime().get();
        liveEdgeLog(
            "[HalvexEngine] #446 the window ran out and the source is delivering again; swapping the item so "
            "the session is live once more, at " +
                liveEdgeFixed(t, 2) + "s, the place it held",
            EngineLog::Category::engine);
        // The provider's session is told that cutting resumed, and the audit is armed, before the
        // reload, so both are in place when the fresh item starts.
        nativeVideoSession_->noteLiveCuttingResumed();
        liveAxis_.liveRejoinAuditUntil = timeSource_.continuous() + std::chrono::seconds(20);
        // Clearing the last emit lets the first audit line of this rejoin come out without waiting
        // for the one-second spacing.
        liveAxis_.liveRejoinAuditLastEmit.reset();
        // A clock at zero gives no position to return to, so the reload gets none instead of a
        // seek to the start.
        reloadNativeItem(true, t > 0 ? std::optional<double>(t) : std::nullopt,
                         mirrors_.renderedPositionMirror->value(), "live outage window");
        return true;
    }
    // 5. Still down: hold the session live and watch for the source to cut again.
    if (!live_.liveOutageResumeWatcher || live_.liveOutageResumeWatcher.isFinished()) {
        // Repeated expiries in one outage share one watcher. A finished one counts as none, so a
        // later outage can start its own.
        liveEdgeLog(
            "[HalvexEngine] #446 the window ran out with the source still down; holding the session live and "
            "watching for the source to cut again, for as long as the source read lasts (this is not an end)",
            EngineLog::Category::engine);
        live_.liveOutageResumeWatcher = platform::spawn(platform::mainExecutor(),
                                                        liveOutageResumeWatch(weak_from_this()));
    }
    return true;
}

platform::Task<void> HalvexEngine::liveOutageResumeWatch(std::weak_ptr<HalvexEngine> weak) {
    platform::Clock* clock = nullptr;
    {
        // The engine is held only long enough to reach its clock. Holding it through the loop
        // would keep it alive for as long as the source stays down.
        auto engine = weak.lock();
        if (!engine) co_return;
        clock = &engine->timeSource_;
    }
    while (true) {
        try {
            co_await platform::sleepFor(*clock, std::chrono::seconds(3));
        } catch (...) {
            // an interrupted sleep is ignored; cancellation is checked below
        }
        // Needed because the catch above swallows the interruption; without this test a cancelled
        // watcher would carry on polling.
        if (platform::isCancelled()) co_return;
        auto engine = weak.lock();
        if (!engine || !engine->nativeVideoSession_) co_return;
        const auto provider = engine->nativeVideoSession_->segmentProvider();
        // When the end of the list is no longer latched, or the provider is gone, this outage is
        // over and there is nothing to resume.
        if (!provider || !provider->liveReadout().outageEndlistLatched) co_return;
        // Segments are finalized again within the outage patience (or the provider cannot tell).
        if (provider->liveDeliveryRecoveredAfterOutage()) {
            // The handle is dropped before the decision runs, because that decision may cancel the
            // stored watcher, which would be this very task, or start a new one if delivery has
            // stopped again.
            engine->live_.liveOutageResumeWatcher = {};
            engine->liveOutageWindowExpired();
            co_return;
        }
    }
}

void HalvexEngine::endLiveOutageWait() {
    // Set even when nobody is waiting yet, so a window that runs out later goes straight to the
    // given-up path instead of starting a watch.
    live_.liveOutageSourceGivenUp = true;
    if (!live_.liveOutageResumeWatcher) return;
    live_.liveOutageResumeWatcher.cancel();
    live_.liveOutageResumeWatcher = {};
    liveEdgeLog(
        "[HalvexEngine] #446 the outage wait ends here: the source read was given up, so nothing can observe the "
        "source cutting again; the session is the host's to retune",
        EngineLog::Category::engine);
}

// ---- item death (#93) -----------------------------------------------------------------------------------

void HalvexEngine::hostEndFailureSink(int count) {
    // The position at the moment of failure is the baseline. An end failure alone is not taken as
    // a death: three seconds later the picture must still be standing here.
    const double renderedAtFailure = nativeHost_ ? nativeHost_->renderedTime.get() : 0;
    // A newer failure replaces a pending confirmation, so only the latest count is checked.
    recovery_.itemDeathConfirmTask.cancel();
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    std::weak_ptr<NativeAVPlayerHost> weakHost = nativeHost_;
    platform::Clock* clock = &timeSource_;
    recovery_.itemDeathConfirmTask = platform::spawn(
        platform::mainExecutor(), [weak, weakHost, clock, count, renderedAtFailure]() -> platform::Task<void> {
            try {
                co_await platform::sleepFor(*clock, std::chrono::seconds(3));
            } catch (...) {
                co_return;
            }
            if (platform::isCancelled()) co_return;
            auto engine = weak.lock();
            auto host = weakHost.lock();
            // A changed count means another failure has been reported since, and that one has its
            // own confirmation.
            if (!engine || !host || host->endFailureCount.get() != count) co_return;
            // A playing item, or one that has rendered more than 0.5 s further, has recovered. A
            // failure at 50.0 is dropped if the picture now stands at 50.6 and goes on to the
            // ladder at 50.3.
            if (host->avPlayer->timeControlStatus() == platform::AVPlayerTimeControlStatus::playing) co_return;
            const double p = host->renderedTime.get();
            if (p > renderedAtFailure + 0.5) co_return;
            co_await engine->answerItemDeath(p);
        });
}

platform::Task<void> HalvexEngine::answerItemDeath(double p) {
    // Keeps the engine alive through the awaited escalation.
    auto keep = shared_from_this();
    // The gate decides between another reload and the escalation. It is asked once per answered
    // death, so a second call for the same death would use up budget.
    if (!recovery_.itemDeathReviveGate.admit(p)) {
        // The escalation answers this item; a later failure of it is its own.
        recovery_.itemDeathRevivedSession = -1;
        liveEdgeLog("[HalvexEngine] #93 item death (failedToPlayToEndTime) at " + liveEdgeFixed(p, 2) +
                        "s; revive budget exhausted",
                    EngineLog::Category::engine);
        // The escalation needs a usable start position, so a negative or non-finite one becomes 0.
        SoftwarePathEscalation::Request request{"CoreMediaErrorDomain", 0,
                                                "item death at a frozen position, revive budget exhausted",
                                                std::isfinite(p) && p >= 0 ? p : 0};
        co_await escalateRefusedMediaToSoftwarePath(std::move(request));
        co_return;
    }
    liveEdgeLog("[HalvexEngine] #93 item death (failedToPlayToEndTime) at " + liveEdgeFixed(p, 2) +
                    "s; reloading item through stage-2 recovery (attempt " +
                    std::to_string(recovery_.itemDeathReviveGate.attempts) + ", pause guard bypassed)",
                EngineLog::Category::engine);
    reloadNativeItem(true, std::nullopt, p, "item death");
    // Read after the reload, so it names the item now installed. A later failure is compared with
    // this id to tell a revived item from an unrelated one.
    recovery_.itemDeathRevivedSession = nativeHost_ ? nativeHost_->sessionID : -1;
}

// A revived item meets the damage it died at again. Whether the window's element said it played
// before it failed there (then the end failure comes, and the ladder revives or escalates) or
// failed while it started (then only the item's failure comes, which was published at once) is a
// matter of how fast the page buffered: the same film ended with either answer. The failure of the
// revived item at the place it died is that death once more, and the ladder answers it, so the
// film gets its bounded revives and then the escalation every time.
bool HalvexEngine::itemDeathLadderTakesFailure(const PlaybackErrorInfo& failure) {
    if (!nativeHost_ || recovery_.itemDeathRevivedSession != nativeHost_->sessionID) return false;
    // Both deaths must lie within the gate's progress epsilon. If the item got further before
    // failing, or its position is not a finite number, the failure is left to the caller.
    const auto& gate = recovery_.itemDeathReviveGate;
    const double p = nativeHost_->renderedTime.get();
    if (!gate.lastPosition || !std::isfinite(p) || std::abs(p - *gate.lastPosition) > gate.progressEpsilon) {
        return false;
    }
    liveEdgeLog("[HalvexEngine] #93 the item revived at " + liveEdgeFixed(*gate.lastPosition, 2) +
                    "s failed there again (" + failure.message + "); answering it as the same item death",
                EngineLog::Category::engine);
    // An end failure of the same item may already be waiting for confirmation; left running, it
    // could answer this death a second time.
    recovery_.itemDeathConfirmTask.cancel();
    // Cleared at once, so a repeated failure report from this item is not taken again while the
    // answer is pending.
    recovery_.itemDeathRevivedSession = -1;
    // The caller needs its answer immediately, so the ladder runs as a task of its own. Storing it
    // in the confirmation slot lets a newer end failure cancel it.
    recovery_.itemDeathConfirmTask = platform::spawn(platform::mainExecutor(),
                                                     [weak = weak_from_this(), p]() -> platform::Task<void> {
                                                         auto engine = weak.lock();
                                                         if (!engine) co_return;
                                                         co_await engine->answerItemDeath(p);
                                                     });
    // True tells the caller that the ladder has taken this failure over.
    return true;
}

}  // namespace halvex
