// Readings of the system player's current item, taken on the native host's item-read queue so the
// main thread never waits on the item, and the two short-lived watchers of the loopback route that
// compare the item's loaded ranges with where the remux session placed its presentation axis: the
// landing check after a seek and the placement verification after a shift. The watchers only ask
// the session to compare and log; they never seek.
#include <cmath>
#include <cstdio>
#include <functional>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/audio/AudioOutput.h"
#include "HalvexEngine/diagnostics/MemoryProbe.h"
#include "HalvexEngine/diagnostics/ProcessMemory.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/remux/produce/SegmentPlacementAxis.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerItem.h"
#include "Platform/AVFoundation/AVSampleBufferRenderSynchronizer.h"
#include "Platform/Concurrency/CheckedContinuation.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Dispatch/DispatchQueue.h"

namespace halvex {

namespace {

using ItemRanges = std::vector<std::pair<double, double>>;

// Runs `body` with the item on `queue` and answers on the main executor. No time-out: the caller
// waits until the item answers.
template <class T>
platform::Task<T> readPlayerItemOn(std::shared_ptr<platform::AVPlayerItem> item, platform::DispatchQueue& queue,
                                   std::function<T(platform::AVPlayerItem&)> body) {
    // The coroutine suspends here until the queued block resumes it with the value that `body`
    // returns, so the main thread is free while the item answers.
    T value = co_await platform::withCheckedContinuation<T>([&](platform::CheckedContinuation<T> continuation) {
        // The block holds its own copies of `item` and `body`, so the item stays alive until the
        // queue gets round to the read, even if the engine changes its current item meanwhile.
        queue.async([item, body, continuation]() mutable { continuation.resume(body(*item)); });
    });
    // The continuation is resumed from the read queue. This hop brings the caller back to the main
    // executor before it touches engine or session state again.
    co_await platform::resumeOn(platform::mainExecutor());
    co_return value;
}

// Turns each start and duration into a start and end pair in seconds, in the item's order: a range
// starting at 10 with duration 4 becomes (10, 14). Reads the item directly, so it has to be called
// from inside a block on the read queue.
ItemRanges loadedRangesOf(platform::AVPlayerItem& item) {
    ItemRanges ranges;
    for (const auto& range : item.loadedTimeRanges()) {
        const double start = platform::CMTimeGetSeconds(range.start);
        ranges.emplace_back(start, start + platform::CMTimeGetSeconds(range.duration));
    }
    return ranges;
}

// The current item of the engine's published player; none without a player or item.
std::shared_ptr<platform::AVPlayerItem> currentItemOf(const std::shared_ptr<platform::AVPlayer>& player) {
    return player ? player->currentItem.value() : nullptr;
}

// Reads the ranges on the queue, then moves both ends by `skew`, so lengths stay the same: (10,
// 14) with a skew of 0.5 becomes (10.5, 14.5). A null item gives an empty list without a trip to
// the queue.
platform::Task<ItemRanges> readLoadedRanges(std::shared_ptr<platform::AVPlayerItem> item, double skew) {
    if (!item) co_return ItemRanges{};
    ItemRanges ranges = co_await readPlayerItemOn<ItemRanges>(std::move(item), NativeAVPlayerHost::readQueue(),
                                                              [](platform::AVPlayerItem& it) {
                                                                  return loadedRangesOf(it);
                                                              });
    for (auto& [start, end] : ranges) {
        start += skew;
        end += skew;
    }
    co_return ranges;
}

}  // namespace

// ---- item readings ------------------------------------------------------------------------------------

platform::Task<std::optional<HalvexEngine::NativeItemReading>> HalvexEngine::nativeItemReading() {
    // The item is picked before the wait, so the reading belongs to the item that was current at
    // the call, even if another has replaced it by the time the answer arrives.
    auto item = currentItemOf(currentAVPlayer.get());
    if (!item) co_return std::nullopt;
    const NativeItemReading reading = co_await readPlayerItemOn<NativeItemReading>(
        std::move(item), NativeAVPlayerHost::readQueue(), [](platform::AVPlayerItem& it) {
            // All three values are taken in one block on the queue, which costs one wait instead
            // of three and keeps them close together in time.
            NativeItemReading value;
            value.playhead = platform::CMTimeGetSeconds(it.currentTime());
            value.loadedRangeCount = static_cast<int>(it.loadedTimeRanges().size());
            value.status = static_cast<int>(it.status());
            return value;
        });
    co_return reading;
}

// Seconds of loaded media ahead of the playhead, with gaps between ranges left out. Without an
// item the answer is 0, the same as for an item with nothing loaded ahead, whereas
// `nativeItemReading` tells the two apart.
platform::Task<double> HalvexEngine::nativeForwardBufferSeconds() {
    auto item = currentItemOf(currentAVPlayer.get());
    if (!item) co_return 0.0;
    const double ahead = co_await readPlayerItemOn<double>(std::move(item), NativeAVPlayerHost::readQueue(),
                                                           [](platform::AVPlayerItem& it) {
                                                               const double now = platform::CMTimeGetSeconds(
                                                                   it.currentTime());
                                                               double sum = 0;
                                                               for (const auto& [start, end] : loadedRangesOf(it)) {
                                                                   // A range that ends at or before the playhead adds
                                                                   // nothing, and one that spans it counts only from
                                                                   // the playhead on. With the playhead at 10, the
                                                                   // ranges (2, 9), (8, 14) and (20, 25) give 0 + 4 + 5
                                                                   // = 9.
                                                                   if (now < end) sum += end - std::max(now, start);
                                                               }
                                                               return sum;
                                                           });
    co_return ahead;
}

// Shifting by 20 bits divides by 1,048,576 and drops the remainder, so 3,000,000 bytes reads as 2.
// Empty when the process figures can't be had, so that a failure isn't taken for zero use.
std::optional<HalvexEngine::VMInfoMegabytes> HalvexEngine::vmInfoMegabytes() {
    const auto info = ProcessMemory::vmInfo();
    if (!info) return std::nullopt;
    return VMInfoMegabytes{info->internalBytes >> 20, info->externalBytes >> 20, info->compressedBytes >> 20,
                           info->deviceBytes >> 20, info->physicalFootprintBytes >> 20};
}

std::string HalvexEngine::softwareRenderSegment(std::optional<double> aheadSeconds,
                                                const std::optional<SoftwareRenderMetrics>& metrics) {
    std::optional<MemoryProbeReadings::RenderMetrics> figures;
    // Absent metrics are handed on as absent rather than as zeros, so the probe can tell "no
    // figures" from "nothing dropped".
    if (metrics) {
        figures = MemoryProbeReadings::RenderMetrics{metrics->total, metrics->dropped, metrics->corrupted,
                                                     metrics->accumulatedDelay};
    }
    return MemoryProbe::softwareRenderSegment(aheadSeconds, figures);
}

// Null as soon as one link is missing: the software host, its audio output or that output's
// synchronizer. Callers have to check the result.
std::shared_ptr<platform::CMTimebase> HalvexEngine::softwarePresentationTimebase() const {
    if (!softwareHost_ || !softwareHost_->audioOutput() || !softwareHost_->audioOutput()->synchronizer) return nullptr;
    return softwareHost_->audioOutput()->synchronizer->timebase();
}

// ---- the landing check ----------------------------------------------------------------------------------

platform::Task<std::optional<ItemRanges>> HalvexEngine::watchedLoadedRanges(std::weak_ptr<HalvexEngine> weak,
                                                                            std::weak_ptr<HLSVideoEngine> weakSession,
                                                                            platform::Clock& clock,
                                                                            std::chrono::milliseconds pause) {
    // One round of either watcher: pause, then look. An empty optional means stop watching,
    // because of cancellation or because the engine or session is gone. An empty list means the
    // item holds nothing yet or there is no item, and the watcher goes on.
    try {
        co_await platform::sleepFor(clock, pause);
    } catch (...) {
        co_return std::nullopt;  // cancelled
    }
    // Catches a cancellation that did not surface as an exception from the sleep.
    if (platform::isCancelled()) co_return std::nullopt;
    std::shared_ptr<platform::AVPlayerItem> item;
    double skew = 0;
    {
        // The strong reference lasts only for this block, so neither the pause before it nor the
        // item read after it keeps the engine alive.
        auto engine = weak.lock();
        if (!engine || weakSession.expired()) co_return std::nullopt;
        item = currentItemOf(engine->currentAVPlayer.get());
        skew = engine->telemetry_.checkedRangeSkewForTesting;
    }
    ItemRanges ranges = co_await readLoadedRanges(std::move(item), skew);
    // The read can't be cut short, so a watcher cancelled while waiting for it drops the answer
    // here instead of acting on it.
    if (platform::isCancelled()) co_return std::nullopt;
    co_return ranges;
}

void HalvexEngine::startLandingAxisTask(const std::shared_ptr<HLSVideoEngine>& session, double target) {
    // Cancelling comes before the null check, so at most one landing watcher is current, and a
    // call with a null session simply stops the running one.
    telemetry_.landingAxisTask.cancel();
    telemetry_.landingAxisTask = {};
    if (!session) return;
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    std::weak_ptr<HLSVideoEngine> weakSession = session;
    platform::Clock* clock = &timeSource_;
    telemetry_.landingAxisTask =
        platform::spawn(platform::mainExecutor(), [weak, weakSession, clock, target]() -> platform::Task<void> {
            // Counts the pauses, not the time spent waiting for the item. At 0.25 a round the
            // limit of 3 is reached after 12 looks, which may take longer than three seconds when
            // the item answers slowly.
            double elapsed = 0;
            while (true) {
                const std::optional<ItemRanges> ranges = co_await watchedLoadedRanges(weak, weakSession, *clock,
                                                                                      std::chrono::milliseconds(250));
                if (!ranges) co_return;
                auto session = weakSession.lock();
                if (!session || weak.expired()) co_return;
                // True from the session ends the watch; otherwise the next round looks again.
                if (session->landingRunStatement(*ranges, target)) co_return;
                elapsed += 0.25;
                if (elapsed >= 3) co_return;
            }
        });
}

// ---- the placement verification ---------------------------------------------------------------------

namespace {

// The held ranges that can tell where a segment expected at `position` sits. The player's run opens
// its range at its landing: when the landing lies past `position`, inside the segment, a range
// opening there says only that the segment begins at or before it. Taken for the segment's place,
// a load 0.4 s into a segment moved the axis, and the clock, 0.4 s back to the segment's start.
ItemRanges measuring(const ItemRanges& ranges, double position, std::optional<double> landing) {
    constexpr double sameInstant = 0.01;
    // Negated so that a NaN landing also returns the ranges untouched. For a position of 12.0, a
    // landing of 12.005 filters nothing, while one of 12.4 goes on to the loop.
    if (!landing || !(*landing > position + sameInstant)) return ranges;
    ItemRanges kept;
    for (const auto& range : ranges) {
        // With that landing of 12.4, a range opening at 12.4 is dropped and one opening at 12.0 is
        // kept, as it can still show the segment's place.
        if (!(std::fabs(range.first - *landing) <= sameInstant)) kept.push_back(range);
    }
    return kept;
}

}  // namespace

void HalvexEngine::startPlacementVerification(const std::shared_ptr<HLSVideoEngine>& session) {
    // As with the landing check, the running watcher is stopped first, even when there turns out
    // to be no session or no placement to verify.
    telemetry_.placementVerificationTask.cancel();
    telemetry_.placementVerificationTask = {};
    if (!session || !session->lastPublishedPlacement()) return;
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    std::weak_ptr<HLSVideoEngine> weakSession = session;
    platform::Clock* clock = &timeSource_;
    telemetry_.placementVerificationTask =
        platform::spawn(platform::mainExecutor(), [weak, weakSession, clock]() -> platform::Task<void> {
            int attempts = 0;
            double elapsed = 0;
            // Lives outside the loop because `giveUp` captures it by reference and reports on the
            // last look.
            ItemRanges ranges;
            std::chrono::milliseconds pause(250);
            // Gives up: the session reads its pending placement against the last ranges seen.
            auto giveUp = [&] {
                if (platform::isCancelled()) return;
                auto session = weakSession.lock();
                if (!session) return;
                // The placement is fetched afresh, and without one there is nothing to report.
                const auto placement = session->lastPublishedPlacement();
                if (!placement) return;
                const double expected = placement->advertisedStart - placement->assumedBase;
                session->placementReadout(SegmentPlacementAxis::rangesContain(ranges, expected),
                                          session->hasPublishedPlacement().has_value());
            };
            while (true) {
                std::optional<ItemRanges> looked = co_await watchedLoadedRanges(weak, weakSession, *clock, pause);
                if (!looked) co_return;
                ranges = std::move(*looked);
                auto engine = weak.lock();
                auto session = weakSession.lock();
                if (!engine || !session) co_return;
                const auto placement = session->lastPublishedPlacement();
                if (!placement) co_return;
                // Where the segment should sit on the item's timeline if the assumed base holds:
                // advertised at 120 with a base of 100, it is expected at 20.
                const double expected = placement->advertisedStart - placement->assumedBase;
                const auto landing = engine->axis_.playerRunLandingSeconds;
                // The expected position is tried before the advertised one, so it wins when ranges
                // match both. The flag given to `confirmPlacement` tells the session which of the
                // two matched: false here, true for the advertised start.
                if (const auto start = SegmentPlacementAxis::closestTime(expected,
                                                                         measuring(ranges, expected, landing))) {
                    session->confirmPlacement(false, *start, engine->axis_.nativeClockSeconds);
                    co_return;
                }
                if (const auto start = SegmentPlacementAxis::closestTime(placement->advertisedStart,
                                                                         measuring(ranges, placement->advertisedStart,
                                                                                   landing))) {
                    session->confirmPlacement(true, *start, engine->axis_.nativeClockSeconds);
                    co_return;
                }
                // A smaller count means that a range was set aside for opening at the landing,
                // which can only happen when `landing` has a value, so the dereference below is
                // valid.
                if (measuring(ranges, expected, landing).size() != ranges.size() &&
                    session->placementHeldFromLanding(*landing)) {
                    co_return;
                }
                // Kept from before the increment, because the pause just slept was chosen with the
                // old count and has to be charged at that length.
                const int attemptsBefore = attempts;
                if (const auto delivered = session->hasPublishedPlacement()) {
                    // A value of false gives up at once. True allows five more looks and gives up
                    // on the sixth; while the optional is empty no attempt is counted and only the
                    // time limit applies.
                    if (!*delivered || attempts >= 5) {
                        // The strong references are let go first, so a session that only this
                        // round kept alive ends here and `giveUp` finds it expired.
                        engine.reset();
                        session.reset();
                        giveUp();
                        co_return;
                    }
                    attempts += 1;
                }
                // Repeats the choice that set the last pause. While no attempt is counted, eight
                // quick looks bring `elapsed` to 2 and 28 slow ones bring it to 30, so the watch
                // ends at the 36th look.
                const bool quick = attemptsBefore > 0 || elapsed < 2;
                elapsed += quick ? 0.25 : 1.0;
                if (elapsed >= 30) {
                    engine.reset();
                    session.reset();
                    giveUp();
                    co_return;
                }
                // Once an attempt has been counted the pace returns to 250 ms, however late that
                // happens.
                pause = (elapsed < 2 || attempts > 0) ? std::chrono::milliseconds(250)
                                                      : std::chrono::milliseconds(1000);
            }
        });
}

}  // namespace halvex
