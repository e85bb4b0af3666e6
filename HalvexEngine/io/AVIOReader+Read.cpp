// AVIOReader: the three read paths, the refill decision and the reconnect, back-off and give-up
// policy of window mode.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "HalvexEngine/io/AVIOReader.h"
#include "HalvexEngine/io/HTTPRangeRules.h"
#include "HalvexEngine/io/private/ReaderText.h"
#include "HalvexEngine/model/ProbeControl.h"
#include "Platform/Network/URLSessionDataTask.h"

extern "C" {
#include <libavutil/error.h>
}

namespace halvex {
namespace {

constexpr std::int64_t MiB = 1048576;
// Trimming starts past 6 MiB behind the position and cuts back to 2 MiB, so one cut frees more
// than 4 MiB and small reads do not move the window's front again and again.
constexpr std::int64_t kTrimTrigger = 6 * MiB;
constexpr std::int64_t kKeptBehind = 2 * MiB;
constexpr std::int64_t kRefillThreshold = 8 * MiB;
// A read up to this far past the window's end waits for the running connection to get there. A
// farther one is served from a cached detour block or moves the connection.
constexpr std::int64_t kWaitHorizon = 8 * MiB;
constexpr std::int64_t kDetourRunLimit = 8 * MiB;
// Detour blocks start at multiples of this size, so a run that reaches the limit above spans the
// length of two blocks.
constexpr std::int64_t kDetourBlock = 4 * MiB;
constexpr std::int64_t kTailZone = 65536;
// A connection that brought less than this since the last counted reconnect makes the next one
// unproductive.
constexpr std::int64_t kProgressUnit = 512 * 1024;
constexpr std::int64_t kStreamKeptBehind = MiB;
constexpr std::int64_t kStreamResumeBelow = 32 * MiB;
constexpr double kStreamWaitSeconds = 15;
// The cap holds for the server's Retry-After as well as for the reader's own delays.
constexpr double kBackoffCap = 15;
// The streak has to exceed this, so the seventh refusal in a row gives up.
constexpr int kRateLimitGiveUp = 6;
constexpr double kOpenRetryWaitSeconds = 15;  // the open's own wait for a first byte
// How long a read that has to wait at the window's end gathers bytes toward its whole count before
// it gives what came (as a terminal's inter-byte timer does). A healthy connection fills a read well
// within it, so reads stay whole and the reader is woken once per read; an origin that goes silent
// mid-read has its last bytes played instead of held back for the rest of the read.
constexpr std::chrono::milliseconds kGatherWait{250};

}  // namespace

// ---- window mode -------------------------------------------------------------------------------

std::int64_t AVIOReader::serveFromResidentSpansLocked(std::uint8_t* buffer, std::int64_t count, bool& fromHead) {
    // The winCond_ mutex must be held, since position_ and both spans are read here. A read that
    // crosses the end of the head gets the part that is held, and readWindowed loops for the rest:
    // with a 1,000-byte head, position 900 and count 300, 100 bytes are copied. Zero sends the
    // caller on to its other paths.
    const auto headLength = static_cast<std::int64_t>(headSpan_.size());
    if (headLength > 0 && position_ >= 0 && position_ < headLength) {
        const std::int64_t n = std::min(count, headLength - position_);
        std::memcpy(buffer, headSpan_.data() + position_, static_cast<std::size_t>(n));
        fromHead = true;
        return n;
    }
    if (tailSpan_) {
        if (auto n = tailSpan_->copyBytes(buffer, count, position_)) {
            fromHead = false;
            return *n;
        }
    }
    return 0;
}

void AVIOReader::trimWindowLocked() {
    // Needs the winCond_ mutex. winStart_ must move by exactly what leaves the front, or the
    // window's bytes would be read at wrong file offsets. With the position 7 MiB past winStart_,
    // 5 MiB are dropped and 2 MiB stay for short seeks back.
    const std::int64_t behind = position_ - winStart_;
    if (behind > kTrimTrigger) {
        const std::int64_t drop = behind - kKeptBehind;
        window_.dropFront(static_cast<std::size_t>(drop));
        winStart_ += drop;
    }
}

// A reconnect the reader chose itself, for a seek for instance, is no sign of trouble: it clears
// the unproductive streak and measures progress from here. rateLimitStreak_ is left alone, so
// refusals still add up across planned reconnects.
void AVIOReader::plannedReconnect(std::int64_t offset, SlowReadTrace& trace) {
    unproductiveReconnects_ = 0;
    bytesAtLastReconnect_ = cumulativeBytesFetched_.load();
    {
        std::lock_guard guard(winCond_.mutex());
        // The earliest time point reopens the gate that scheduleFaultedRefill may have shut;
        // otherwise the new connection could not be replaced after a fault.
        nextFaultedRefillAt_ = TimePoint::min();
    }
    const TimePoint start = now();
    startConnection(offset, std::nullopt);
    trace.reconnects += 1;
    trace.connectMs += msSince(start);
}

// Unlike plannedReconnect, this keeps the streaks and the refill gate as they are, so retries
// after stalls and broken connections count toward the same give-up.
void AVIOReader::timedReconnect(std::int64_t offset, SlowReadTrace& trace) {
    const TimePoint start = now();
    startConnection(offset, std::nullopt);
    trace.reconnects += 1;
    trace.connectMs += msSince(start);
}

// An origin whose bytes end before the size it declared: a connection stopped delivering at an offset
// (it ended unasked, or went silent there), and the next connection that got there, having answered
// its range, stopped at the same offset. A network that drops a connection loses a moment, not the
// same byte twice with an answer in between; the source ends there, and reads from there fail at
// once instead of retrying through every back-off. A 416 below the declared size says the same at
// once.
bool AVIOReader::endsShortOfItsSize(std::int64_t offset, std::int64_t size, int status, std::int64_t requestedOffset) {
    // A live source, an ending at or past the declared size, and a source that has sent nothing
    // prove nothing here. They return before lastEndingOffset_ is touched.
    if (isLive_ || size <= offset || cumulativeBytesFetched_.load() <= 0) return false;
    const bool unsatisfiable = status == 416 && requestedOffset == offset;
    // The offset is stored even when the answer is no, for the next ending to be compared with. A
    // first stop at 5,000 of 9,000 bytes returns false; a second stop at 5,000 after a 206 marks
    // the defect. A stop at 6,000 in between would start the comparison over.
    const bool again = lastEndingOffset_.exchange(offset) == offset;
    const bool answered = status == 206 || (status == 200 && requestedOffset == 0);  // another 200 ignored the range
    if (!unsatisfiable && !(again && answered)) return false;
    // Handing over the offset keeps the bytes before it readable.
    markDefect(std::optional<std::int64_t>(offset),
               "the origin sends nothing from byte " + std::to_string(offset) + " of the " + std::to_string(size) +
                   " it declared",
               "[AVIOReader] " + label_ + " the origin's bytes end at offset " + std::to_string(offset) +
                   ", short of the " + std::to_string(size) + " it declared" +
                   (unsatisfiable ? " (416 for that offset)" : "") + "; reads from there fail");
    return true;
}

// The give-up of a silent origin, said as the source's defect: the film then ends with this failure,
// not as if it had reached its end, and no revive waits the same silence out again.
void AVIOReader::markSilentFrom(std::int64_t offset) {
    // Live sources and sources that have delivered nothing get no defect here; the caller's own
    // error code ends their read.
    if (isLive_ || cumulativeBytesFetched_.load() <= 0) return;
    const std::string reconnects = std::to_string(unproductiveReconnects_);
    markDefect(std::optional<std::int64_t>(offset),
               "the origin sent nothing from byte " + std::to_string(offset) + " through " + reconnects + " reconnects",
               "[AVIOReader] " + label_ + " the origin sent nothing from offset " + std::to_string(offset) +
                   " through " + reconnects + " reconnects; reads from there fail");
}

// An offset in shortFrom means that the source ends there, and reads fail from that position on.
// No offset means that the source became another file, and then just the bytes already held may be
// served.
void AVIOReader::markDefect(std::optional<std::int64_t> shortFrom, std::string text, const std::string& logLine) {
    {
        std::lock_guard guard(defectLock_);
        // The first defect stands. Later ones return before the log and the flags, so the text,
        // the log line and the failing offset belong to the same event.
        if (defect_) return;
        defect_ = std::move(text);
    }
    // Said before any read fails on it, so the line precedes every consequence.
    log(logLine);
    if (shortFrom) {
        failReadsFrom_ = std::max<std::int64_t>(*shortFrom, 0);
    } else {
        sourceChanged_ = true;
    }
    {
        // The flags are set before this lock is taken. A read that tested them just before holds
        // the mutex until it sleeps, so this notification still reaches it; notifying without the
        // lock could fall between its test and its wait.
        std::lock_guard guard(winCond_.mutex());
        winCond_.notifyAll();  // a read waiting for bytes that will not come fails now
    }
    setNetworkPhase(ReaderNetworkPhase::exhausted);
}

std::optional<std::string> AVIOReader::sourceDefect() const {
    std::lock_guard guard(defectLock_);
    return defect_;
}

std::optional<SourceContinuity> AVIOReader::sourceContinuity() const {
    if (isLive_) return std::nullopt;
    // The parts are collected one after the other, not as a single snapshot, and validatorLock_ is
    // released before knownSize() is called. An unknown size leaves the field at its default.
    SourceContinuity continuity;
    {
        std::lock_guard guard(validatorLock_);
        continuity.validator = validator_;
    }
    if (auto size = knownSize()) continuity.size = *size;
    continuity.lastEndingOffset = lastEndingOffset_.load();
    return continuity;
}

// Counts a reconnect and says whether to give up. Progress is what arrived since the last count:
// 300 KiB raises a streak of 3 to 4, while 600 KiB sets it back to 0. The byte mark moves on each
// call, so the same bytes cannot excuse two reconnects.
bool AVIOReader::noteUnproductiveReconnect(int status) {
    const std::int64_t fetched = cumulativeBytesFetched_.load();
    const std::int64_t progress = fetched - bytesAtLastReconnect_;
    unproductiveReconnects_ = progress < kProgressUnit ? unproductiveReconnects_ + 1 : 0;
    bytesAtLastReconnect_ = fetched;
    // A server error says nothing about the source: it gets the budget of a source that has
    // delivered, before its first byte as after. A refusal of the URL itself (4xx) ends sooner.
    const int limit = fetched > 0 || status >= 500 ? 12 : (status < 400 ? 4 : 1);
    // The streak must exceed the limit. A source that has delivered gives up at a streak of 13;
    // one that answered 404 before its first byte gives up at 2.
    return unproductiveReconnects_ > limit;
}

// Keeps the open alive while the first connection ends without a byte. Server errors draw on the
// unproductive budget and rate-limit refusals on their own streak. True means that first bytes
// arrived, so the open can go on.
bool AVIOReader::retryRefusedFirstConnection() {
    for (;;) {
        int status;
        double retryAfter;
        {
            std::lock_guard guard(winCond_.mutex());
            // A connection that still runs or has delivered is not a refused one, so the answer is
            // simply whether the window holds bytes. This also ends the loop when a retried
            // connection stays open without sending anything in time.
            if (!connEnded_ || connFirstDataSeen_ || !window_.empty()) return !window_.empty();
            status = connStatus_;
            retryAfter = connRetryAfter_;
        }
        const bool rateLimited = isRefusalStatus(status);
        // A plain refusal such as 404, or a connection that ended without a status, returns here
        // without any back-off.
        if (isClosed() || (status < 500 && !rateLimited)) return false;
        int streak;
        if (rateLimited) {
            rateLimitStreak_ += 1;
            streak = rateLimitStreak_;
            if (streak > kRateLimitGiveUp) {
                log("[AVIOReader] " + label_ + " reconnect exhausted at offset 0 status=" + std::to_string(status) +
                    " (" + std::to_string(streak) + " consecutive rate-limited)");
                return false;
            }
        } else {
            if (noteUnproductiveReconnect(status)) {
                log("[AVIOReader] " + label_ + " reconnect exhausted at offset 0 status=" + std::to_string(status) +
                    " (" + std::to_string(unproductiveReconnects_) + " unproductive)");
                return false;
            }
            streak = unproductiveReconnects_;
        }
        log("[AVIOReader] " + label_ + " conn ended at offset 0 status=" + std::to_string(status) +
            ", reconnecting (streak=" + std::to_string(streak) + " retryAfter=" + detail::decimalText(retryAfter) +
            "s)");
        setNetworkPhase(ReaderNetworkPhase::reconnecting);
        const bool dropped = dropPinnedURLIfStale(rateLimited);
        // After an idle pin was dropped the streak's own delay is left out, and the wait is what
        // the server asked for, up to the cap.
        backoff(dropped ? 0 : streak, retryAfter);
        if (probeControl_) probeControl_->check();
        // A close during the back-off must not lead to a new connection.
        if (isClosed()) return false;
        startConnection(0, boundedInitialFetch_);
        if (waitForFirstByte(kOpenRetryWaitSeconds)) {
            // The first byte clears both streaks, so playback does not inherit the failures of the
            // open.
            unproductiveReconnects_ = 0;
            rateLimitStreak_ = 0;
            return true;
        }
    }
}

// The delay doubles from 1 to 8 s over the first four failures and then stays at 8. A longer
// Retry-After wins, up to the cap: streak 3 without one gives 4 s, and streak 1 with 30 s gives 15
// s. Streak 0 gives the server's wait alone, or nothing when retryAfter is negative.
double AVIOReader::backoffDelay(int streak, double retryAfter) {
    if (streak >= 1) {
        static constexpr double bases[] = {1, 2, 4, 8};
        const double base = bases[std::min(streak, 4) - 1];
        return std::min(kBackoffCap, std::max(retryAfter, base));
    }
    return retryAfter >= 0 ? std::min(kBackoffCap, retryAfter) : 0;
}

// This one sleeps, for reads that have nothing left to give. scheduleFaultedRefill uses
// backoffDelay alone, since it still has bytes to serve.
double AVIOReader::backoff(int streak, double retryAfter) {
    return sleepUnlessClosed(backoffDelay(streak, retryAfter));
}

// Decides about replacing a broken connection while read-ahead is left, without holding up the
// read. True lets the caller reconnect at once; the back-off becomes the earliest time for the
// attempt after this one.
bool AVIOReader::scheduleFaultedRefill(std::int64_t offset, std::int64_t readAheadBytes, int status,
                                       double retryAfter) {
    const std::int64_t kb = readAheadBytes / 1024;
    const bool rateLimited = isRefusalStatus(status);
    bool giveUp;
    if (rateLimited) {
        rateLimitStreak_ += 1;
        giveUp = rateLimitStreak_ > kRateLimitGiveUp;
    } else {
        giveUp = noteUnproductiveReconnect(status);
    }
    if (giveUp) {
        {
            std::lock_guard guard(winCond_.mutex());
            // The latest time point shuts the gate in readWindowed, so the bytes left are served
            // without further refill attempts until plannedReconnect opens it again.
            nextFaultedRefillAt_ = TimePoint::max();
        }
        log("[AVIOReader] " + label_ + " faulted refill exhausted at offset " + std::to_string(offset) + " status=" +
            std::to_string(status) + "; serving the remaining " + std::to_string(kb) + "KB, then the read will fail");
        return false;
    }
    const bool dropped = dropPinnedURLIfStale(rateLimited);
    const int streak = dropped ? 0 : (rateLimited ? rateLimitStreak_ : unproductiveReconnects_);
    const double delay = backoffDelay(streak, retryAfter);
    {
        std::lock_guard guard(winCond_.mutex());
        lastUnplannedReconnectAt_ = now();
        // The delay counts from now, since the replacement starts right after this returns. With
        // streak 2 and no Retry-After, another fault is not answered with a refill for 2 s.
        nextFaultedRefillAt_ = platform::Clock::saturatedAdd(now(), detail::durationFromSeconds(delay));
    }
    log("[AVIOReader] " + label_ + " replacing a faulted connection at offset " + std::to_string(offset) + " with " +
        std::to_string(kb) + "KB of read-ahead left (streak=" + std::to_string(streak) +
        " status=" + std::to_string(status) + ", next attempt in " + detail::oneDecimal(delay) + "s)");
    return true;
}

void AVIOReader::reportSlowRead(TimePoint startedAt, SlowReadTrace& trace, std::int64_t position,
                                std::int64_t generation, std::int64_t staleBytes) {
    const double elapsed = msSince(startedAt);
    // Reads below the threshold leave here, before the lock and the budget's snapshot, so a fast
    // read pays for no more than a clock reading.
    if (elapsed < trace.thresholdMs) return;
    std::int64_t generationNow;
    {
        std::lock_guard guard(winCond_.mutex());
        // staleBytes is the counter's value at the start of the read, so the difference is what
        // was dropped during this read.
        trace.staleGenDroppedBytes += staleGenDroppedBytes_ - staleBytes;
        generationNow = connGeneration_;
    }
    auto books = budget_->snapshot(effectiveURL());
    if (auto line = trace.report(position, generation, generationNow, books, elapsed)) log(*line);
}

// Serves a read from a block apart from the window, so the window's connection can stay where it
// is. It does not move the position; the caller does that with the bytes returned. With fetch
// false, just the cache is asked and no request goes out.
AVIOReader::DetourResult AVIOReader::detourRead(std::uint8_t* buffer, std::int64_t count, std::int64_t offset,
                                                bool fetch) {
    std::int64_t size;
    {
        std::lock_guard guard(winCond_.mutex());
        size = fileSize_;
    }
    // Blocks are cut from a known size, so a source without one cannot be read this way.
    if (size <= 0 || offset >= size || count < 1 || offset < 0) return {};
    if (auto n = detourCache_.read(buffer, count, offset)) return {DetourOutcome::servedFromCache, *n, 0};
    if (!fetch) return {};
    // In a 10 MiB file, offset 9 MiB falls into the block that starts at 8 MiB. That block is 2
    // MiB long, cut at the file's end, and the read begins 1 MiB into it.
    const std::int64_t blockStart = offset / kDetourBlock * kDetourBlock;
    const std::int64_t blockLength = std::min(size - blockStart, kDetourBlock);
    DetourBlock block = fetchDetourBlock(blockStart, blockLength);
    if (block.status == DetourBlockStatus::rateLimited) return {DetourOutcome::rateLimited, 0, block.retryAfter};
    if (block.status == DetourBlockStatus::failed) return {};
    const std::int64_t within = offset - blockStart;
    const auto length = static_cast<std::int64_t>(block.bytes.size());
    std::int64_t served = 0;
    // A block that came short may end before the wanted offset; then nothing is served.
    if (within < length) {
        served = std::min(length - within, count);
        std::memcpy(buffer, block.bytes.data() + within, static_cast<std::size_t>(served));
    }
    // A short block may serve this read but is not cached, or later reads would take it for a
    // whole one. The store moves the bytes away, so it has to follow the copy above.
    if (length == blockLength && !isFullyClosed_.load())
        detourCache_.store(std::move(block.bytes), blockStart / kDetourBlock);
    if (served > 0) return {DetourOutcome::servedFromFetch, served, 0};
    return {};
}

// Each turn of the loop looks at the state afresh under the winCond_ mutex and picks where the
// next bytes come from: the retained head or tail, the window, a detour block, or a wait for the
// connection. Network calls, back-offs and logging run with the lock released, so whatever was
// read before them may be out of date. That is why these branches end in continue instead of going
// on with old values.
std::int32_t AVIOReader::readWindowed(std::uint8_t* buffer, std::int32_t count) {
    if (count < 1) return 0;
    const TimePoint started = now();
    SlowReadTrace trace;
    std::int64_t startPosition, startGeneration, startStale;
    {
        std::lock_guard guard(winCond_.mutex());
        startPosition = position_;
        startGeneration = connGeneration_;
        startStale = staleGenDroppedBytes_;
    }
    std::int64_t copied = 0;
    // Set once per read, so repeated wake-ups share one waiting budget.
    std::optional<TimePoint> tailDeadline;
    std::optional<TimePoint> gatherDeadline;  // set when the read first waits at the window's end
    // The deadline belongs to one connection generation and one window end. A change of either
    // starts it afresh.
    struct StallClock {
        bool armed = false;
        std::int64_t generation = 0;
        std::int64_t windowEnd = 0;
        TimePoint deadline{};
    } stallClock;
    // After the count check the read returns through here, directly or by way of stop, so a slow
    // one is reported whatever its result.
    auto finish = [&](std::int32_t result) {
        reportSlowRead(started, trace, startPosition, startGeneration, startStale);
        return result;
    };
    // Bytes already copied win over an error. If 4,096 were wanted and 1,000 were copied before a
    // failure, the caller gets 1,000 and meets the failure on its next read.
    auto stop = [&](std::int32_t code) { return finish(copied > 0 ? static_cast<std::int32_t>(copied) : code); };
    const std::int32_t giveUpCode = isLive_ ? AVERROR(EIO) : -1;
    const std::string liveSuffix = isLive_ ? " [live source lost]" : "";

    // Keeps the run of contiguous detour reads (a run of 8 MiB becomes a reconnect).
    auto noteDetourRun = [&](std::int64_t at, std::int64_t n) {
        // A read that starts where the last detour ended extends the run; any other starts a new
        // one. After 50 bytes at 100, a read at 150 continues the run and a read at 400 does not.
        detourRunBytes_ = at == detourRunNextExpected_ ? detourRunBytes_ + n : n;
        detourRunNextExpected_ = at + n;
    };
    auto advance = [&](std::int64_t n) {
        std::lock_guard guard(winCond_.mutex());
        position_ += n;
        winCond_.notifyAll();
    };

    for (;;) {
        trace.iterations += 1;
        if (isClosed()) return stop(-1);
        if (readDeadlinePassed()) {
            // The flag sets a passed deadline apart from a close, since both return -1.
            readDeadlineFired_ = true;
            return stop(-1);
        }
        const TimePoint lockStart = now();
        std::unique_lock lock(winCond_.mutex());
        trace.lockWaitMs += msSince(lockStart);
        // winEnd is the offset after the last byte held, so a position equal to it is outside the
        // window and has to wait or reconnect.
        const std::int64_t winEnd = winStart_ + static_cast<std::int64_t>(window_.size());
        const bool inWindow = position_ >= winStart_ && position_ < winEnd;
        // Tested before any source of bytes, so bytes held at or past the failing offset are not
        // served either.
        if (position_ >= failReadsFrom_.load()) {
            lock.unlock();
            return stop(giveUpCode);
        }

        // The retained head goes once the open phase is over and the reads left it.
        if (!openPhaseActive_ && !headSpan_.empty() &&
            (position_ < 0 || position_ >= static_cast<std::int64_t>(headSpan_.size()))) {
            // Swapping with an empty vector gives the memory back, which clear() need not do.
            std::vector<std::uint8_t>().swap(headSpan_);
        }

        // The window comes first when it holds the position; the spans serve what would otherwise
        // need a reconnect.
        if (!inWindow && (!headSpan_.empty() || tailSpan_)) {
            bool fromHead = false;
            const std::int64_t n = serveFromResidentSpansLocked(buffer + copied, count - copied, fromHead);
            if (n > 0) {
                const std::int64_t at = position_;
                const bool openPhase = openPhaseActive_;
                // The position moves under the same lock as the copy. The old position was saved
                // above because the log lines are written after the unlock.
                position_ += n;
                winCond_.notifyAll();
                lock.unlock();
                if (!fromHead) {
                    if (!std::exchange(tailSpanServeLogged_, true)) {
                        log("[AVIOReader] " + label_ + " tail prefetch served the read at " + std::to_string(at) +
                            "; no reconnect for it");
                    }
                } else if (!openPhase) {
                    if (!std::exchange(headSpanPlaybackServeLogged_, true)) {
                        log("[AVIOReader] " + label_ + " retained file head served playback's first read at " +
                            std::to_string(at) + "; no reconnect for it");
                    }
                } else if (!std::exchange(headSpanServeLogged_, true)) {
                    log("[AVIOReader] " + label_ + " retained file head served the return to " + std::to_string(at) +
                        "; no reconnect for it");
                }
                copied += n;
                trace.detours += 1;
                trace.detourBytes += n;
                if (copied >= count) return finish(static_cast<std::int32_t>(copied));
                continue;
            }
        }

        // Of a source that changed, only the bytes held are served: anything else would be the other file.
        if (sourceChanged_.load() && !inWindow) {
            lock.unlock();
            return stop(giveUpCode);
        }

        // Reads in the file's last 64 KiB wait a little for a tail prefetch in flight.
        if (tailPrefetchInFlight_ && fileSize_ > 0 && position_ >= fileSize_ - kTailZone && position_ < fileSize_) {
            if (!tailDeadline) {
                // The budget is twice the last time to first data, held between 0.25 and 5 s, less
                // the time the prefetch has already run. With 400 ms it is 0.8 s, and a prefetch
                // started 0.5 s ago leaves 0.3 s to wait.
                const double budget = tailPrefetchWaitBudgetForTesting_
                                          ? *tailPrefetchWaitBudgetForTesting_
                                          : std::clamp(2 * lastFirstDataMs_ / 1000, 0.25, 5.0);
                const double sinceStart = detail::secondsFromDuration(now() - tailPrefetchStartedAt_);
                tailDeadline = platform::Clock::saturatedAdd(now(), detail::durationFromSeconds(
                                                                        std::max(0.0, budget - sinceStart)));
            }
            // Once this time is over, the read goes on below as if no prefetch were running.
            if (now() < *tailDeadline) {
                const TimePoint waitStart = now();
                winCond_.waitUntil(lock, std::min(*tailDeadline, TimePoint(readDeadlineNs_.load())));
                trace.tailWaits += 1;
                trace.tailWaitMs += msSince(waitStart);
                continue;
            }
        }

        // The size of a live source is not taken as its end. For other sources this must come
        // before the reconnect below, which would otherwise ask for a range past the last byte.
        if (!isLive_ && fileSize_ > 0 && position_ >= fileSize_) {
            lock.unlock();
            return stop(AVERROR_EOF);
        }

        const std::int64_t position = position_;
        const std::int64_t size = fileSize_;
        // A connection that ended before its first byte has to reach the counted retries further
        // down. Treated as a planned reconnect, it would clear the streak on each turn, and a
        // failing origin would be asked again without pause or limit.
        const bool failedBeforeData = connEnded_ && !connEndedAtRangeEnd_ && !connEndedByBackpressure_ &&
                                      !connFirstDataSeen_;
        if (!activeTransfer_ && !inWindow && !connEndedByBackpressure_ && !failedBeforeData) {
            // A connection that stopped unasked where this read waits: the origin's bytes may end here.
            const bool stoppedHere = connEnded_ && !connEndedAtRangeEnd_ && !connEndedBySilence_ &&
                                     connFirstDataSeen_ && position == winEnd;
            const int status = connStatus_;
            const std::int64_t requested = connRequestedOffset_;
            lock.unlock();
            // plannedReconnect clears the streak, so a source that keeps stopping at the same byte
            // is caught here, through lastEndingOffset_.
            if (stoppedHere && endsShortOfItsSize(winEnd, size, status, requested)) return stop(giveUpCode);
            plannedReconnect(position, trace);
            continue;
        }

        if (position < winStart_) {
            lock.unlock();
            // A detour needs a known size and room for a second connection. Without them the
            // window itself moves back to the position.
            if (isLive_ || size <= 0 || originIsSerialized()) {
                plannedReconnect(position, trace);
                continue;
            }
            // After 8 MiB of contiguous detours the reads have settled here, and one connection
            // serves them better than block after block. The expected offset of -1 matches no
            // valid position, so a later detour begins a new run.
            if (position == detourRunNextExpected_ && detourRunBytes_ >= kDetourRunLimit) {
                detourRunNextExpected_ = -1;
                detourRunBytes_ = 0;
                plannedReconnect(position, trace);
                continue;
            }
            const TimePoint detourStart = now();
            DetourResult detour = detourRead(buffer + copied, count - copied, position, true);
            trace.detourMs += msSince(detourStart);
            switch (detour.outcome) {
                case DetourOutcome::servedFromCache:
                case DetourOutcome::servedFromFetch:
                    trace.detours += 1;
                    trace.detourBytes += detour.bytes;
                    advance(detour.bytes);
                    copied += detour.bytes;
                    // Fetched bytes prove that the origin answers, so they clear the streaks.
                    // Cached bytes say nothing about the network.
                    if (detour.outcome == DetourOutcome::servedFromFetch) {
                        unproductiveReconnects_ = 0;
                        rateLimitStreak_ = 0;
                        setNetworkPhase(ReaderNetworkPhase::flowing);
                    }
                    noteDetourRun(position, detour.bytes);
                    if (copied >= count) return finish(static_cast<std::int32_t>(copied));
                    continue;
                case DetourOutcome::rateLimited: {
                    rateLimitStreak_ += 1;
                    // The same bound as in the other paths: the seventh refusal in a row gives up.
                    if (rateLimitStreak_ >= kRateLimitGiveUp + 1) {
                        log("[AVIOReader] Detour rate-limit gave up at offset " + std::to_string(position) + " (" +
                            std::to_string(rateLimitStreak_) + " consecutive rate-limited)");
                        setNetworkPhase(ReaderNetworkPhase::exhausted);
                        return stop(-1);
                    }
                    setNetworkPhase(ReaderNetworkPhase::reconnecting);
                    const bool dropped = dropPinnedURLIfStale(true);
                    trace.backoffMs += backoff(dropped ? 0 : rateLimitStreak_, detour.retryAfter);
                    continue;
                }
                case DetourOutcome::notServed:
                    // The fetch may have come back empty because of a close, a changed source or
                    // the deadline. These are ruled out first, so that no connection is opened for
                    // a read that has to end.
                    if (isClosed() || sourceChanged_.load()) return stop(isClosed() ? -1 : giveUpCode);
                    if (readDeadlinePassed()) {
                        readDeadlineFired_ = true;
                        return stop(-1);
                    }
                    plannedReconnect(position, trace);
                    continue;
            }
        }

        if (inWindow) {
            // The copy runs outside the lock, so that the connection's thread can add bytes at the
            // same time; the bytes copied are published ones, which only this thread cuts or drops.
            const std::int64_t n = std::min<std::int64_t>(count - copied, winEnd - position_);
            const auto spans = window_.spans(static_cast<std::size_t>(position_ - winStart_),
                                             static_cast<std::size_t>(n));
            // Set and cleared under the lock, so a thread that holds the lock can tell that window
            // bytes are being copied without it.
            windowReaderCopying_ = true;
            lock.unlock();
            detail::ByteWindow::read(spans, buffer + copied, static_cast<std::size_t>(n));
            lock.lock();
            windowReaderCopying_ = false;
            // The position and the trim wait until the copy is over. Trimming earlier could free
            // bytes that are still being copied.
            position_ += n;
            copied += n;
            trimWindowLocked();
            const bool flowing = connFirstDataSeen_;
            if (flowing) {
                unproductiveReconnects_ = 0;
                rateLimitStreak_ = 0;
            }
            // The refill decision: replace a finished connection once the read-ahead falls to 8 MiB.
            enum class Refill { none, atEnd, faulted } refill = Refill::none;
            // With 10 MiB in the window and the position 3 MiB into it, 7 MiB are ahead, which is
            // low enough for a refill.
            const std::int64_t ahead = static_cast<std::int64_t>(window_.size()) -
                                       std::max<std::int64_t>(0, position_ - winStart_);
            // Computed again instead of using winEnd, because the connection may have added bytes
            // while the copy ran unlocked.
            const std::int64_t end = winStart_ + static_cast<std::int64_t>(window_.size());
            const int status = connStatus_;
            const double retryAfter = connRetryAfter_;
            const std::int64_t requested = connRequestedOffset_;
            const std::int64_t knownSize = fileSize_;
            // Nothing is refilled while a transfer runs, once the window reaches the end of a
            // sized source that is not live, or after the source changed.
            if (!activeTransfer_ && ahead <= kRefillThreshold && !(!isLive_ && fileSize_ > 0 && end >= fileSize_) &&
                !sourceChanged_.load()) {
                // A connection that finished its range or was ended by backpressure did nothing
                // wrong and is replaced at once. One that broke has to wait for its back-off gate.
                if (connEndedAtRangeEnd_ || connEndedByBackpressure_) {
                    refill = Refill::atEnd;
                } else if (connEnded_ && now() >= nextFaultedRefillAt_) {
                    refill = Refill::faulted;
                }
            }
            winCond_.notifyAll();
            lock.unlock();
            if (flowing) setNetworkPhase(ReaderNetworkPhase::flowing);
            // Both refills start at the window's end, not at the position, so the new bytes join
            // the old ones without a gap. For a broken connection the short-source test runs
            // first; a source found to end there spends no reconnect.
            if (refill == Refill::atEnd) {
                timedReconnect(end, trace);
            } else if (refill == Refill::faulted && !endsShortOfItsSize(end, knownSize, status, requested) &&
                       scheduleFaultedRefill(end, ahead, status, retryAfter)) {
                timedReconnect(end, trace);
            }
            if (copied >= count) return finish(static_cast<std::int32_t>(copied));
            continue;
        }

        // At or past the window's end.
        if (position - winEnd > kWaitHorizon) {
            lock.unlock();
            if (isLive_ || size <= 0 || originIsSerialized()) {
                plannedReconnect(position, trace);
                continue;
            }
            // Just the cache is asked here. A jump this far ahead usually goes on from its new
            // place, so a miss moves the window's connection instead of fetching a block.
            DetourResult detour = detourRead(buffer + copied, count - copied, position, false);
            if (detour.outcome == DetourOutcome::servedFromCache) {
                trace.detours += 1;
                trace.detourBytes += detour.bytes;
                advance(detour.bytes);
                copied += detour.bytes;
                noteDetourRun(position, detour.bytes);
                if (copied >= count) return finish(static_cast<std::int32_t>(copied));
                continue;
            }
            plannedReconnect(position, trace);
            continue;
        }

        if (!connEnded_) {
            // Bytes copied and the gathering time over: they are the read's (a short read, not an
            // end); the next read waits on from here.
            const TimePoint waitStart = now();
            // Set at the first wait and kept for the whole read, so several waits together gather
            // for 250 ms, not for 250 ms each.
            if (!gatherDeadline) gatherDeadline = platform::Clock::saturatedAdd(waitStart, kGatherWait);
            const bool gathered = waitStart >= *gatherDeadline;
            if (copied > 0 && gathered) {
                lock.unlock();
                return finish(static_cast<std::int32_t>(copied));
            }
            // 20 s without a byte at this window end, however often unrelated events wake the wait.
            const std::int64_t generation = connGeneration_;
            if (!stallClock.armed || stallClock.generation != generation || stallClock.windowEnd != winEnd) {
                stallClock = StallClock{true, generation, winEnd,
                                        platform::Clock::saturatedAdd(now(),
                                                                      detail::durationFromSeconds(connStallTimeout_))};
            }
            const TimePoint stallDeadline = stallClock.deadline;
            // Until the gathering time is over the read is woken once its whole count is there;
            // after it, by the first byte that comes.
            std::int64_t wanted = position_ + (count - copied);
            // Without this cap, a read over the file's end would ask to be woken at an offset that
            // never comes. With position 900, 300 bytes wanted and a size of 1,000, the mark is
            // 1,000 instead of 1,200.
            if (!isLive_ && fileSize_ > 0) wanted = std::min(wanted, fileSize_);
            readerWakeAt_ = gathered ? winEnd + 1 : wanted;
            // The wait ends at the earliest of the gathering time, the stall time and the read's
            // own deadline.
            const TimePoint wakeBy = gathered ? stallDeadline : std::min(stallDeadline, *gatherDeadline);
            const bool signalled = winCond_.waitUntil(lock, std::min(wakeBy, TimePoint(readDeadlineNs_.load())));
            // Zero goes back as soon as the wait is over, so the mark stands just while a read
            // waits.
            readerWakeAt_ = 0;
            trace.stallWaits += 1;
            trace.stallWaitMs += msSince(waitStart);
            if (signalled) trace.stallSignals += 1;
            if (readDeadlinePassed()) {
                readDeadlineFired_ = true;
                lock.unlock();
                return stop(-1);
            }
            // The wait released the lock, so the end is taken again; comparing it with winEnd
            // shows whether bytes came.
            const std::int64_t endNow = winStart_ + static_cast<std::int64_t>(window_.size());
            // Bytes held, none more come and the gathering time over, whatever else passed meanwhile
            // (a machine that slept wakes past the stall time too, and the connection's own watch may
            // have ended it): they are the read's before any reconnect. The stall rule is for a
            // connection that gave this read nothing; the next read's wait starts it afresh.
            if (copied > 0 && endNow == winEnd && now() >= std::min(*gatherDeadline, stallDeadline)) {
                lock.unlock();
                return finish(static_cast<std::int32_t>(copied));
            }
            // Bytes came, the connection ended or changed, the position moved, or time is left: look again.
            if (now() < stallDeadline || endNow != winEnd || connEnded_ || generation != connGeneration_ ||
                position_ != position || isClosed()) {
                continue;
            }
            // Disarmed so that the wait after the reconnect gets a full stall time.
            stallClock.armed = false;
            lock.unlock();
            // A connection that stays open without a byte is a slow origin, not a file cut short (that
            // one hangs up or refuses the range): it gets the reconnects of every stall, and an origin
            // that sends again within them plays on.
            if (noteUnproductiveReconnect(0)) {
                log("[AVIOReader] " + label_ + " stall gave up at offset " + std::to_string(winEnd) + " (" +
                    std::to_string(unproductiveReconnects_) + " unproductive)" + liveSuffix);
                setNetworkPhase(ReaderNetworkPhase::exhausted);
                markSilentFrom(winEnd);
                return stop(giveUpCode);
            }
            log("[AVIOReader] " + label_ + " stall at offset " + std::to_string(winEnd) + ", reconnecting");
            {
                std::lock_guard guard(winCond_.mutex());
                lastUnplannedReconnectAt_ = now();
            }
            setNetworkPhase(ReaderNetworkPhase::reconnecting);
            trace.backoffMs += backoff(unproductiveReconnects_, 0);
            // The new connection continues at the window's end even when the read waits up to 8
            // MiB further on; starting at the position would leave a hole in the window.
            timedReconnect(winEnd, trace);
            continue;
        }

        // The connection ended without delivering what this read needs.
        const bool atRangeEnd = connEndedAtRangeEnd_;
        // These values are copied while the lock is held, because the log lines, sleeps and
        // reconnects below run without it.
        const bool byBackpressure = connEndedByBackpressure_;
        const bool bySilence = connEndedBySilence_;
        const int status = connStatus_;
        const double retryAfter = connRetryAfter_;
        const std::int64_t requested = connRequestedOffset_;
        lock.unlock();
        // A planned end or a silence is no evidence that the origin's bytes stop here, so just the
        // remaining endings are tested.
        if (!byBackpressure && !atRangeEnd && !bySilence && endsShortOfItsSize(winEnd, size, status, requested)) {
            return stop(giveUpCode);
        }
        // This ending and the one at the range's end are part of normal flow: they reconnect at
        // once, without a back-off and without counting as unproductive.
        if (byBackpressure) {
            log("[AVIOReader] " + label_ + " window drained after backpressure end; re-requesting at " +
                std::to_string(winEnd));
            timedReconnect(winEnd, trace);
            continue;
        }
        if (atRangeEnd) {
            timedReconnect(winEnd, trace);
            continue;
        }
        const bool rateLimited = isRefusalStatus(status);
        // Refusals for rate have their own streak, so an origin that asks for patience does not
        // use up the budget for broken connections.
        if (rateLimited) {
            rateLimitStreak_ += 1;
            if (rateLimitStreak_ > kRateLimitGiveUp) {
                log("[AVIOReader] " + label_ + " reconnect exhausted at offset " + std::to_string(winEnd) +
                    " status=" + std::to_string(status) + " (" + std::to_string(rateLimitStreak_) +
                    " consecutive rate-limited)" + liveSuffix);
                setNetworkPhase(ReaderNetworkPhase::exhausted);
                return stop(giveUpCode);
            }
        } else if (noteUnproductiveReconnect(status)) {
            log("[AVIOReader] " + label_ + " reconnect exhausted at offset " + std::to_string(winEnd) +
                " status=" + std::to_string(status) + " (" + std::to_string(unproductiveReconnects_) +
                " unproductive)" + liveSuffix);
            setNetworkPhase(ReaderNetworkPhase::exhausted);
            // Just an ending by silence is recorded as a defect of the source; after other
            // failures the read fails without one.
            if (bySilence) markSilentFrom(winEnd);
            return stop(giveUpCode);
        }
        const int streak = rateLimited ? rateLimitStreak_ : unproductiveReconnects_;
        log("[AVIOReader] " + label_ + " conn ended at offset " + std::to_string(winEnd) +
            " status=" + std::to_string(status) + ", reconnecting (streak=" + std::to_string(streak) +
            " retryAfter=" + detail::decimalText(retryAfter) + "s)");
        {
            std::lock_guard guard(winCond_.mutex());
            lastUnplannedReconnectAt_ = now();
        }
        setNetworkPhase(ReaderNetworkPhase::reconnecting);
        const bool dropped = dropPinnedURLIfStale(rateLimited);
        trace.backoffMs += backoff(dropped ? 0 : streak, retryAfter);
        timedReconnect(winEnd, trace);
    }
}

// ---- sequential mode ---------------------------------------------------------------------------

std::int32_t AVIOReader::readSequential(std::uint8_t* buffer, std::int32_t count) {
    if (count < 1) return 0;
    std::int64_t copied = 0;
    // The position is kept locally during the loop and written back after each copy.
    // streamBytesRead_ is the file offset of the first byte in streamBuffer_, and the two have to
    // change together.
    std::int64_t position = currentPosition();
    while (copied < count) {
        std::shared_ptr<platform::URLSessionDataTask> resumeTask;
        std::int64_t n = 0;
        bool stopReading = false;
        {
            std::unique_lock lock(streamCond_.mutex());
            // With position 5,000, a buffer that starts at 4,000 and 3,000 bytes in it, the read
            // begins 1,000 bytes into the buffer and finds 2,000 available.
            const std::int64_t offset = position - streamBytesRead_;
            const std::int64_t available = static_cast<std::int64_t>(streamBuffer_.size()) - offset;
            if (offset < 0 || available <= 0) {
                if (streamEnded_ || isClosed()) {
                    stopReading = true;
                } else {
                    // A suspended task sends nothing, so waiting on an empty buffer without
                    // resuming it would just run into the timeout.
                    if (streamingTaskSuspended_) {
                        streamingTaskSuspended_ = false;
                        resumeTask = streamingTask_;
                    }
                    const TimePoint deadline = streamCond_.deadlineAfterSeconds(kStreamWaitSeconds);
                    bool timedOut = false;
                    if (resumeTask) {
                        // resume() is called without the lock. The loop below tests its condition
                        // before it sleeps, so bytes that came in the meantime are not missed.
                        lock.unlock();
                        resumeTask->resume();
                        resumeTask.reset();
                        lock.lock();
                    }
                    while (static_cast<std::int64_t>(streamBuffer_.size()) - (position - streamBytesRead_) <= 0 &&
                           !streamEnded_ && !isClosed()) {
                        // A wake-up before the deadline leads back to the condition; just a passed
                        // deadline ends the wait.
                        if (!streamCond_.waitUntil(lock, deadline) && now() >= deadline) {
                            timedOut = true;
                            break;
                        }
                    }
                    if (timedOut) stopReading = true;
                }
            } else {
                n = std::min<std::int64_t>(count - copied, available);
                streamBuffer_.copy(static_cast<std::size_t>(offset), buffer + copied, static_cast<std::size_t>(n));
                position += n;
                const std::int64_t behind = position - streamBytesRead_;
                // Keeps 1 MiB behind the position. At 1.5 MiB behind, 0.5 MiB is dropped and
                // streamBytesRead_ moves up by the same amount.
                if (behind > kStreamKeptBehind) {
                    const std::int64_t drop = behind - kStreamKeptBehind;
                    streamBuffer_.dropFront(static_cast<std::size_t>(drop));
                    streamBytesRead_ += drop;
                }
                // The task is picked up here under the lock but resumed after the block, with the
                // lock released.
                if (streamingTaskSuspended_ && static_cast<std::int64_t>(streamBuffer_.size()) < kStreamResumeBelow) {
                    streamingTaskSuspended_ = false;
                    resumeTask = streamingTask_;
                }
            }
        }
        if (resumeTask) resumeTask->resume();
        if (n > 0) {
            copied += n;
            // position_ belongs to the winCond_ mutex, not to the stream's, and is written once
            // the stream's lock has been released.
            std::lock_guard guard(winCond_.mutex());
            position_ = position;
        }
        if (stopReading) break;
    }
    // Bytes copied before a stall or an end are returned first; the reason for stopping is worked
    // out by the next read that gets nothing.
    if (copied > 0) return static_cast<std::int32_t>(copied);
    if (isClosed()) return -1;

    int refused;
    bool ended, failed;
    std::int64_t endOffset, expected;
    {
        std::lock_guard guard(streamCond_.mutex());
        refused = streamRefusedStatus_;
        ended = streamEnded_;
        failed = streamFailed_;
        endOffset = streamBytesRead_ + static_cast<std::int64_t>(streamBuffer_.size());
        expected = streamExpectedBytes_;
    }
    // Tested before the end of the stream, so a refused request is not reported as a clean end of
    // file.
    if (refused) {
        log("[AVIOReader] " + label_ + " streaming GET refused status=" + std::to_string(refused) +
            " after open; reporting EIO");
        return AVERROR(EIO);
    }
    // The end of the source only when the stream finished cleanly with all it announced; a stall,
    // a failure or a short body is an error the caller may retry (the next read waits again).
    if (ended && !failed && (expected < 1 || endOffset >= expected)) return AVERROR_EOF;
    log("[AVIOReader] sequential stream " + std::string(ended ? "ended short" : "stalled out") + " at " +
        std::to_string(endOffset) + (expected >= 1 ? "/" + std::to_string(expected) : std::string()) +
        " bytes; reporting EIO");
    return AVERROR(EIO);
}

// ---- chunked mode ------------------------------------------------------------------------------

std::int32_t AVIOReader::readChunked(std::uint8_t* buffer, std::int32_t count) {
    if (count < 1) return AVERROR_EOF;
    std::int64_t copied = 0;
    // Copies from the one chunk held and fetches another at the position when that chunk does not
    // cover it. A read may span several chunks. The position and the chunk have separate locks,
    // which are taken one after the other.
    for (;;) {
        if (isClosed()) return copied > 0 ? static_cast<std::int32_t>(copied) : -1;
        if (readDeadlinePassed()) {
            readDeadlineFired_ = true;
            return copied > 0 ? static_cast<std::int32_t>(copied) : -1;
        }
        std::int64_t position, size;
        {
            std::lock_guard guard(winCond_.mutex());
            position = position_;
            size = fileSize_;
        }
        std::int64_t n = 0;
        {
            std::lock_guard guard(bufferLock_);
            const auto length = static_cast<std::int64_t>(currentBuffer_.size());
            if (position >= currentOffset_ && position < currentOffset_ + length) {
                // With a chunk of 500 bytes from offset 1,000, a read of 300 at 1,400 takes 100
                // here and the rest from the next chunk.
                n = std::min<std::int64_t>(count - copied, currentOffset_ + length - position);
                std::memcpy(buffer + copied, currentBuffer_.data() + (position - currentOffset_),
                            static_cast<std::size_t>(n));
            }
        }
        if (n > 0) {
            {
                std::lock_guard guard(winCond_.mutex());
                position_ = position + n;
            }
            copied += n;
            if (copied >= count) return static_cast<std::int32_t>(copied);
            continue;
        }
        // The last request is cut at the end of the source: at 9,000 of 10,000 bytes, at most
        // 1,000 are asked for. Without a known size a whole chunk is requested.
        const std::int64_t length = size > 0 ? std::min<std::int64_t>(chunkSize_, size - position) : chunkSize_;
        // A length below one means that the position is at or past the end of a sized source.
        if (length < 1) return copied > 0 ? static_cast<std::int32_t>(copied) : AVERROR_EOF;
        auto bytes = fetchChunk(position, length);
        // A source that changed while it was read has no end to report: it fails.
        if (isDefective()) return copied > 0 ? static_cast<std::int32_t>(copied) : -1;
        // An empty answer counts as a failed fetch. Stored as a chunk, it would cover no position,
        // and the loop would fetch again without getting further.
        if (bytes && !bytes->empty()) {
            // A close during the fetch wins over the bytes that came with it; they are not stored.
            if (isClosed()) return copied > 0 ? static_cast<std::int32_t>(copied) : -1;
            std::lock_guard guard(bufferLock_);
            // The bytes are not copied to the caller here; the next turn finds them in the chunk
            // and serves them.
            currentBuffer_ = std::move(*bytes);
            currentOffset_ = position;
            continue;
        }
        // The deadline may have passed during the fetch. It is noted here, so that the failure
        // counts as a timeout and not as an I/O error.
        if (readDeadlinePassed()) {
            readDeadlineFired_ = true;
            return copied > 0 ? static_cast<std::int32_t>(copied) : -1;
        }
        if (isClosed()) return copied > 0 ? static_cast<std::int32_t>(copied) : -1;
        // A failed fetch before the end of a sized source is no end of file: the caller may retry.
        return copied > 0 ? static_cast<std::int32_t>(copied) : AVERROR(EIO);
    }
}

}  // namespace halvex
