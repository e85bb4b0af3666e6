// The exact seek with its deadline, the settle wait, and the buffer readings taken on the read queue.
#include <cmath>

#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/CheckedContinuation.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Dispatch/DispatchQueue.h"

namespace halvex {

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Order and count are kept. An invalid or indefinite time comes out of CMTimeGetSeconds as NaN and
// is passed on, so callers test for finite values before they rely on one.
SecondsRanges secondsRanges(const CMTimeRanges& ranges) {
    SecondsRanges out;
    out.reserve(ranges.size());
    for (const auto& range : ranges) {
        out.emplace_back(CMTimeGetSeconds(range.start), CMTimeGetSeconds(CMTimeRangeGetEnd(range)));
    }
    return out;
}

// Runs `body` with the item on `queue` and answers on the caller's executor.
template <class T>
Task<T> read(std::shared_ptr<AVPlayerItem> item, DispatchQueue& queue, std::function<T(AVPlayerItem&)> body) {
    // The queued block holds its own copies of `item` and `body`, so the item lives until the
    // queue has run it. The result travels back only through the continuation, which is resumed
    // once.
    co_return co_await withCheckedContinuation<T>([&](CheckedContinuation<T> continuation) {
        queue.async([item, body, continuation]() mutable { continuation.resume(body(*item)); });
    });
}

// Measures how much media is loaded around `target`, in a window from 1 s before it to 30 s after.
// For target 100 without a limit the window is 99 to 130: a loaded range 95 to 110 adds 110 - 99 =
// 11, and a second one 120 to 125 adds 5, giving 16.
SeekBufferSnapshot snapshotOf(AVPlayerItem& item, double target, std::optional<double> limit) {
    const double p = CMTimeGetSeconds(item.currentTime());
    const auto ranges = secondsRanges(item.loadedTimeRanges());
    SeekBufferSnapshot snapshot;
    snapshot.bufferedEnd = bufferedEnd(ranges, p);
    // `bufferedEnd` is already filled in here, since it depends on the playhead alone. The early
    // returns leave `targetIsland` at its default.
    if (!std::isfinite(target)) return snapshot;
    const double lo = target - 1;
    // A finite limit closes the window 1 s before it: target 100 with limit 110 ends at 109. A
    // limit at or below the target leaves no window, which the next test catches.
    const double hi = limit && std::isfinite(*limit) ? std::min(target + 30, *limit - 1) : target + 30;
    if (lo >= hi) return snapshot;
    const double mid = std::min(target + 1, hi);
    double sum = 0;
    bool anchored = false;
    for (const auto& [s, e] : ranges) {
        // The negated comparison also drops empty and reversed ranges, which would otherwise
        // distort the sum.
        if (!std::isfinite(s) || !std::isfinite(e) || !(s < e)) continue;
        const double clipped = std::min(e, hi) - std::max(s, lo);
        if (clipped > 0) sum += clipped;
        // Anchored means that some range overlaps the stretch from 1 s before the target to 1 s
        // after it, or to the window's end if that is nearer. Without such a range the sum is
        // discarded: for target 100, a lone range 120 to 125 yields 0, not 5.
        if (s < mid && e > lo) anchored = true;
    }
    snapshot.targetIsland = anchored ? sum : 0;
    return snapshot;
}

}  // namespace

// Seeks with zero tolerance on both sides and answers true when the player's completion comes
// first, false when the deadline does. Both paths can reach the continuation, so each must claim
// the shared guard before it resumes; a second resume would break the continuation's contract.
Task<bool> NativeAVPlayerHost::seek(double target, std::optional<double> deadlineSeconds) {
    // Keeps the host alive across the suspension, because the callbacks below hold it only weakly.
    auto self = shared_from_this();
    const CMTime time = CMTimeMakeWithSeconds(target, 600);
    // Each seek takes a new number. A callback from an older seek then sees a mismatch and cannot
    // clear `seekInFlight` or publish a position while a newer seek is running.
    const std::uint64_t generation = ++seekGeneration;
    seekInFlight = true;
    latestSeekRenderedTimePublished = false;
    auto guard = std::make_shared<SeekResumeGuard>();
    std::weak_ptr<NativeAVPlayerHost> weak = self;
    Clock* clock = clock_;
    const bool answer = co_await withCheckedContinuation<bool>([&](CheckedContinuation<bool> continuation) {
        // The deadline's wait is taken off the clock once the seek has answered: left on it, it held
        // the main executor's work and a timer for the rest of the deadline (8 s after every seek),
        // past a close too.
        TaskHandle<void> deadline;
        // With no deadline, or one of zero or less, no timer is started and only the player's
        // completion can answer.
        if (deadlineSeconds && *deadlineSeconds > 0) {
            const auto wait = std::chrono::duration_cast<Clock::Duration>(
                std::chrono::duration<double>(*deadlineSeconds));
            deadline = spawn(mainExecutor(), [weak, guard, generation, continuation, clock, wait]() -> Task<void> {
                try {
                    co_await sleepFor(*clock, wait);
                } catch (const CancellationError&) {
                }
                // A cancelled wait also arrives here; the claim alone decides whether this task
                // may answer.
                if (!guard->claim()) co_return;
                if (auto host = weak.lock(); host && host->seekGeneration == generation) host->seekInFlight = false;
                continuation.resume(false);
            });
        }
        avPlayer->seek(
            time, kCMTimeZero, kCMTimeZero,
            [weak, guard, generation, continuation, deadline](bool) {
                deadline.cancel();
                // State is published before the claim and independently of it, so a seek that
                // lands after its deadline still updates the position, provided no newer seek has
                // started.
                if (auto host = weak.lock(); host && host->seekGeneration == generation) {
                    host->seekInFlight = false;
                    const double t = CMTimeGetSeconds(host->avPlayer->currentTime());
                    if (std::isfinite(t)) {
                        host->currentTime = t;
                        // While the player is waiting to play, only `currentTime` moves.
                        // `renderedTime` and its flag stay as they were, so nobody takes the
                        // target for a picture already shown.
                        if (host->avPlayer->timeControlStatus() !=
                            AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate) {
                            host->latestSeekRenderedTimePublished = true;
                            host->renderedTime = t;
                        }
                    }
                }
                if (guard->claim()) continuation.resume(true);
            },
            &mainExecutor());
    });
    co_return answer;
}

// Without a current item the answer is a default snapshot and the read queue is not used.
Task<SeekBufferSnapshot> NativeAVPlayerHost::seekBufferSnapshot(double target, std::optional<double> islandLimit) {
    auto item = avPlayer->currentItem();
    if (!item) co_return SeekBufferSnapshot{};
    co_return co_await read<SeekBufferSnapshot>(item, readQueue(), [target, islandLimit](AVPlayerItem& it) {
        return snapshotOf(it, target, islandLimit);
    });
}

Task<bool> NativeAVPlayerHost::awaitSeekSettled(double target, bool forward, double timeout) {
    auto self = shared_from_this();
    const std::uint64_t generation = seekGeneration;
    if (!seekInFlight) seekInFlight = true;
    const auto deadline = clock_->uptime() + std::chrono::milliseconds(static_cast<long long>(timeout * 1000));
    // A timeout that truncates to zero milliseconds, or a negative one, ends here before the first
    // sleep.
    if (!(clock_->uptime() < deadline)) {
        seekInFlight = false;
        co_return false;
    }
    while (true) {
        bool cancelled = false;
        try {
            co_await sleepFor(*clock_, 100ms);
        } catch (const CancellationError&) {
            cancelled = true;
        }
        if (cancelled) {
            seekInFlight = false;
            co_return false;
        }
        // A newer seek owns `seekInFlight` by now, so this wait leaves without touching it. The
        // test has to come before the writes below.
        if (seekGeneration != generation) co_return false;
        const double r = renderedTime.get();
        if (std::isfinite(r) && (forward ? r >= target - 0.75 : r <= target + 0.75)) {
            seekInFlight = false;
            currentTime = r;
            co_return true;
        }
        // Tested after the position, so the last poll still counts. With a timeout of 250 ms the
        // polls fall at about 100, 200 and 300 ms, and the one at 300 can still succeed.
        if (!(clock_->uptime() < deadline)) {
            seekInFlight = false;
            co_return false;
        }
    }
}

// Reads the playhead and the ends of the last seekable and last loaded range in one block on the
// read queue. An end stays empty when there are no ranges or its value is not finite; without an
// item the playhead is 0.
Task<PrematureEndReading> NativeAVPlayerHost::takePrematureEndReading() {
    auto item = playerItem;
    if (!item) co_return PrematureEndReading{0, std::nullopt, std::nullopt};
    co_return co_await read<PrematureEndReading>(item, readQueue(), [](AVPlayerItem& it) {
        PrematureEndReading reading;
        reading.playhead = CMTimeGetSeconds(it.currentTime());
        const auto seekable = secondsRanges(it.seekableTimeRanges());
        if (!seekable.empty() && std::isfinite(seekable.back().second)) reading.seekableEnd = seekable.back().second;
        const auto loaded = secondsRanges(it.loadedTimeRanges());
        if (!loaded.empty() && std::isfinite(loaded.back().second)) reading.loadedEnd = loaded.back().second;
        return reading;
    });
}

// Precondition: `item` is not null, since the block is handed a reference to it. The caller names
// the item, so it need not be the host's current one.
Task<LiveJoinBufferReading> NativeAVPlayerHost::liveJoinReading(std::shared_ptr<AVPlayerItem> item) {
    co_return co_await read<LiveJoinBufferReading>(item, readQueue(), [](AVPlayerItem& it) {
        LiveJoinBufferReading reading;
        const double p = CMTimeGetSeconds(it.currentTime());
        const auto ranges = secondsRanges(it.loadedTimeRanges());
        reading.playheadSeconds = p;
        // A playhead that is not finite gives NaN here, which keeps "unknown" apart from 0 s of
        // buffer.
        reading.aheadSeconds = std::isfinite(p) ? bufferedEnd(ranges, p) - p : std::nan("");
        const auto nearest = nearestLoadedRange(ranges, p);
        reading.loadedRangeCount = nearest.count;
        reading.nearestRangeOffsetSeconds = nearest.offset;
        reading.bufferEmpty = it.isPlaybackBufferEmpty();
        reading.itemStatus = static_cast<int>(it.status());
        return reading;
    });
}

}  // namespace halvex
