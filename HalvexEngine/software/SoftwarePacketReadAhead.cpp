/*
 * Keeps a stretch of demuxed packets on disk between a supplied source and a consumer. A producer
 * thread reads the source, encodes each packet and appends it to the disk queue, while read()
 * takes records back out and trims what was consumed. operations_ serialises multi-step work on
 * the queue and lock_ guards the counters, coverage and flags; where both are held, operations_ is
 * taken first. A seek is beginSeek(), seekInCache() and finishSeek() with one generation number,
 * and after a false from seekInCache() the caller moves the source before finishing. The source
 * epoch marks packets and errors from an earlier source position so they are dropped, and
 * condition_ wakes both sides after state changes.
 */
#include "HalvexEngine/software/SoftwarePacketReadAhead.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/software/private/SoftwareHostText.h"
#include "Platform/Dispatch/NamedThread.h"
#include "Platform/Foundation/FileLocations.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace halvex {

using namespace platform;
using software_text::fixed;
using software_text::log;

namespace {

std::string leadText(std::optional<double> lead) { return lead ? fixed(*lead, 1) : std::string("n/a"); }

}  // namespace

const char* SoftwarePacketReadAhead::ReadError::what() const noexcept {
    switch (kind_) {
        case Kind::interrupted: return "read-ahead read interrupted";
        case Kind::closed: return "read-ahead closed";
        case Kind::corruptFIFO: return "read-ahead store had no record";
    }
    return "read-ahead";
}

// Ticks times the time base: 180000 at 1/90000 gives 2.0. The timestamp becomes a double before
// the multiplication, so large values cannot overflow an integer. An unset timestamp or a time
// base that is not positive gives nothing.
std::optional<double> SoftwarePacketReadAhead::Stream::seconds(std::int64_t timestamp) const {
    if (timestamp == AV_NOPTS_VALUE || numerator <= 0 || denominator <= 0) return std::nullopt;
    const double value = static_cast<double>(timestamp) * numerator / denominator;
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

SoftwarePacketReadAhead::Budgets SoftwarePacketReadAhead::budgets(std::optional<int> forwardBufferSegments,
                                                                  std::optional<std::int64_t> freeBytes) {
    Budgets budgets;
    // Each segment counts as 4 seconds: no setting means 10 segments and 40 s, a setting of 1 is
    // raised to 4 and gives 16 s, and the ceiling of 2700 gives 10800 s.
    const int segments = forwardBufferSegments ? std::clamp(*forwardBufferSegments, 4, 2700) : 10;
    budgets.forwardSeconds = std::max(4.0 * segments, 1.0);
    if (!freeBytes) {
        budgets.byteBudget = defaultByteBudget;
    } else {
        const std::int64_t quarter = std::max<std::int64_t>(*freeBytes / 4, 0);
        // The budget is a quarter of the free space, capped at the default. From 151 segments up
        // the cap is lifted, since a window of 604 s or more may need more than the default.
        budgets.byteBudget = segments >= 151 ? quarter : std::min(quarter, defaultByteBudget);
    }
    // The disk queue refuses a chunk target below 8, so even a zero budget yields 8; large budgets
    // stop at 4 MiB per chunk.
    budgets.chunkTarget = std::min<std::int64_t>(std::max<std::int64_t>(budgets.byteBudget, 8), 4194304);
    return budgets;
}

std::unique_ptr<SoftwarePacketReadAhead> SoftwarePacketReadAhead::makeVODPacketReadAhead(
    std::optional<int> forwardBufferSegments, Stream video, std::optional<Stream> audio, double initialSourceClock,
    std::optional<int> presentationReorderDepth, ReadSource readSource) {
    // The app's private temporary directory: the shared one lets another user plant or read the
    // packet files (FileLocations refuses a directory this user does not own alone).
    const std::filesystem::path directory = platform::FileLocations::temporaryDirectory();
    std::optional<std::int64_t> freeBytes;
    std::error_code error;
    const auto space = std::filesystem::space(directory, error);
    // The unsigned figure is capped before the cast, otherwise a huge value would turn negative
    // and leave no budget. If the query fails, freeBytes stays empty and the default budget
    // applies.
    if (!error) freeBytes = static_cast<std::int64_t>(std::min<std::uintmax_t>(space.available, INT64_MAX));
    const Budgets computed = budgets(forwardBufferSegments, freeBytes);
    // With fewer than 4 bytes free the quarter rounds to 0, and the caller gets a null pointer
    // instead of a read-ahead. Failure to create the queue's directory is reported by an exception
    // instead.
    if (computed.byteBudget <= 0) return nullptr;
    return std::make_unique<SoftwarePacketReadAhead>(computed, video, audio, initialSourceClock,
                                                     presentationReorderDepth, std::move(readSource), directory);
}

// Creating the queue touches the disk and may throw. It is opened in retaining mode because
// seekInCache() goes back to records already read. The thread does not run until start().
SoftwarePacketReadAhead::SoftwarePacketReadAhead(Budgets budgets, Stream video, std::optional<Stream> audio,
                                                 double initialSourceClock, std::optional<int> presentationReorderDepth,
                                                 ReadSource readSource, const std::filesystem::path& directory)
    : budgets_(budgets),
      video_(video),
      audio_(audio),
      readSource_(std::move(readSource)),
      fifo_(std::make_unique<SoftwarePacketDiskFIFO>(budgets.chunkTarget, true, directory,
                                                     std::chrono::system_clock::now())),
      sourceClock_(std::isfinite(initialSourceClock) ? initialSourceClock : 0) {
    // A reorder depth selects presentationCoverage_ for the life of the object; videoCoverage_ is
    // then never fed.
    if (presentationReorderDepth) {
        presentationCoverage_.emplace(video.numerator, video.denominator, *presentationReorderDepth);
    }
}

// The order matters: close() sets the flag that ends the producer loop, the join waits for a
// source read still in progress, and only then may the queue the thread uses go away. The last
// close covers an object that was never started.
SoftwarePacketReadAhead::~SoftwarePacketReadAhead() {
    close();
    producer_.reset();  // joins
    if (fifo_) fifo_->close();
}

void SoftwarePacketReadAhead::start() {
    // A second call, or a call after close(), does nothing. The stop token is ignored; the loop
    // ends through closed_.
    std::lock_guard guard(lock_);
    if (closed_ || started_) return;
    started_ = true;
    producer_ = std::make_unique<NamedThread>("HalvexEngine.SoftwarePacketReadAhead.producer",
                                              QualityOfService::userInitiated, [this](std::stop_token) { produce(); });
}

// ---- coverage and back-pressure (under lock_) -------------------------------------------------

std::optional<double> SoftwarePacketReadAhead::coveredEndLocked(double seconds) const {
    if (!std::isfinite(seconds)) return std::nullopt;
    std::optional<double> videoEnd;
    // The coverage counts in ticks, so it is used only if its time base matches the video
    // stream's.
    if (presentationCoverage_ && !presentationCoverage_->isInvalidated() &&
        presentationCoverage_->timeBaseNumerator() == video_.numerator &&
        presentationCoverage_->timeBaseDenominator() == video_.denominator) {
        videoEnd = presentationCoverage_->coverage().coveredEnd(seconds, video_.numerator, video_.denominator);
    } else if (presentationCoverage_) {
        videoEnd = std::nullopt;  // invalidated presentation coverage covers nothing
    } else {
        videoEnd = videoCoverage_.coveredEnd(seconds, video_.numerator, video_.denominator);
    }
    std::optional<double> audioEnd;
    if (audio_) audioEnd = audioCoverage_.coveredEnd(seconds, audio_->numerator, audio_->denominator);
    // The last argument separates a file without audio from one whose audio does not cover this
    // time yet.
    return combinedCoveredEnd(videoEnd, audioEnd, audio_.has_value());
}

// Seconds between the last stored and the last consumed video timestamp, or the source clock
// before anything was consumed. Stored 52 and consumed 40 gives 12. Reordered timestamps can make
// the difference negative, which counts as 0.
std::optional<double> SoftwarePacketReadAhead::leadLocked() const {
    if (!storedVideoSeconds_) return std::nullopt;
    const double lead = *storedVideoSeconds_ - consumedVideoSeconds_.value_or(sourceClock_);
    if (!std::isfinite(lead)) return std::nullopt;
    return std::max(lead, 0.0);
}

// Any one limit is enough. The byte limit counts disk use, so consumed chunks not yet trimmed
// count too. With a 40 s window and the clock at 100, coverage up to 140 stops the producer. An
// unknown lead or coverage does not hold it back.
bool SoftwarePacketReadAhead::backPressureLocked() const {
    if (residentBytes_ >= budgets_.byteBudget) return true;
    if (const auto lead = leadLocked(); lead && *lead >= budgets_.forwardSeconds) return true;
    if (const auto end = coveredEndLocked(sourceClock_); end && *end - sourceClock_ >= budgets_.forwardSeconds) {
        return true;
    }
    return false;
}

// Clears the in-memory picture only. The records stay on disk until the producer resets or closes
// the queue, so a caller that wants to go on must also set resetPending_.
void SoftwarePacketReadAhead::clearBufferedLocked() {
    count_ = 0;
    bytes_ = 0;
    residentBytes_ = 0;
    ended_ = false;
    failure_ = nullptr;
    videoCoverage_.removeAll();
    audioCoverage_.removeAll();
    if (presentationCoverage_) presentationCoverage_->reset();
    storedVideoSeconds_.reset();
    consumedVideoSeconds_.reset();
    keyframes_.clear();
}

void SoftwarePacketReadAhead::pruneKeyframesLocked(const SoftwarePacketDiskFIFO::Snapshot& snapshot) {
    if (!snapshot.oldestChunkID) {
        keyframes_.clear();
        return;
    }
    // Chunks are deleted oldest first, so with chunk 5 the oldest left, cursors into chunks 0 to 4
    // point at deleted files and must not be offered to a seek.
    std::erase_if(keyframes_,
                  [&](const Keyframe& keyframe) { return keyframe.cursor.chunkID < *snapshot.oldestChunkID; });
}

// An error from an earlier epoch is dropped, since a seek has already abandoned that position.
// resetPending_ is cleared because a failed reset would otherwise be retried in a tight loop. The
// stored failure puts the producer to sleep until a seek that misses the cache clears it. Must be
// called without lock_.
void SoftwarePacketReadAhead::recordFailure(std::uint64_t epoch, std::exception_ptr error) {
    {
        std::lock_guard guard(lock_);
        if (epoch != sourceEpoch_ || closed_) return;
        failure_ = error;
        resetPending_ = false;
    }
    condition_.notify_all();
}

// Runs on the producer thread, because it changes the calling thread's priority. Two thresholds
// keep it from flipping back and forth: with a 40 s window it drops to utility at a lead of 20 s
// and returns to userInitiated below 10 s. A waiting consumer or an unknown lead raises it at
// once.
void SoftwarePacketReadAhead::adjustQoS(std::optional<double> lead, int waiting) {
    const double forward = budgets_.forwardSeconds;
    const bool finiteWindow = std::isfinite(forward) && forward > 0;
    const double boost = finiteWindow ? std::max(forward * 0.25, 1.0) : INFINITY;
    const double relax = finiteWindow ? std::max(forward * 0.5, 2.0) : INFINITY;
    QualityOfService next = producerQoS_;
    if (waiting > 0 || !lead || !finiteWindow) {
        next = QualityOfService::userInitiated;
    } else if (producerQoS_ == QualityOfService::utility) {
        next = *lead >= boost ? QualityOfService::utility : QualityOfService::userInitiated;
    } else if (*lead >= relax) {
        next = QualityOfService::utility;
    }
    if (next == producerQoS_) return;
    const QualityOfService now = currentQualityOfService();
    setCurrentQualityOfService(next);
    producerQoS_ = next;
    {
        std::lock_guard guard(lock_);
        // producerQoS_ is used by this thread alone; this copy under lock_ is what read() puts in
        // its log line.
        reportedProducerQoS_ = next;
    }
    log("[SWReadAhead] producer qos -> " + std::string(qosClassName(next)) + " (now=" + std::string(qosClassName(now)) +
        " reservoir=" + leadText(lead) + "s relax=" + fixed(relax, 1) + "s boost=" + fixed(boost, 1) +
        "s waiting=" + std::to_string(waiting) + ")");
}

// ---- producer ---------------------------------------------------------------------------------

void SoftwarePacketReadAhead::produce() {
    for (;;) {
        bool reset = false;
        std::uint64_t epoch = 0;
        std::optional<double> lead;
        int waiting = 0;
        {
            std::unique_lock guard(lock_);
            if (closed_) break;
            // A pending reset wins over a failure, the end of the source and a repositioning. An
            // empty queue overrides back-pressure: consumed chunks or coverage ahead of the clock
            // could otherwise stop the producer while a consumer waits for a packet.
            condition_.wait(guard, [&] {
                if (closed_ || resetPending_) return true;
                if (sourceRepositioning_ || ended_ || failure_) return false;
                return count_ == 0 || !backPressureLocked();
            });
            if (closed_) break;
            reset = resetPending_;
            lead = leadLocked();
            epoch = sourceEpoch_;
            waiting = waitingConsumers_;
        }
        adjustQoS(lead, waiting);
        if (reset) {
            try {
                std::lock_guard operations(operations_);
                fifo_->reset();
            } catch (...) {
                recordFailure(epoch, std::current_exception());
                continue;
            }
            {
                std::lock_guard guard(lock_);
                // If another seek missed during the reset, the epoch has moved on and the flag
                // stays set, so the queue is emptied again for the new position.
                if (epoch == sourceEpoch_) resetPending_ = false;
            }
            condition_.notify_all();
            continue;
        }
        std::optional<SoftwareStoredPacket> packet;
        try {
            // The source is read without lock_, so the callback can take it. It turns false once a
            // seek misses the cache or the object closes, which lets the source abandon a read
            // whose result would be dropped.
            packet = readSource_([this, epoch] {
                std::lock_guard guard(lock_);
                return epoch == sourceEpoch_ && !closed_ && !sourceRepositioning_;
            });
        } catch (...) {
            recordFailure(epoch, std::current_exception());
            continue;
        }
        if (!packet) {
            {
                std::lock_guard guard(lock_);
                // No packet means the end of the source, but only if the position is still
                // current. ended_ then keeps the producer asleep until a cache miss clears it.
                if (epoch == sourceEpoch_ && !sourceRepositioning_ && !closed_) {
                    if (presentationCoverage_) presentationCoverage_->finish();
                    ended_ = true;
                }
            }
            condition_.notify_all();
            continue;
        }
        std::vector<std::uint8_t> record;
        try {
            record = packet->encoded();
        } catch (...) {
            recordFailure(epoch, std::current_exception());
            continue;
        }
        SoftwarePacketDiskFIFO::Cursor cursor;
        SoftwarePacketDiskFIFO::Snapshot stored;
        // The store's figures are published before the consumer may read again: a snapshot
        // published after a read it did not see would count a record already taken.
        std::unique_lock operations(operations_);
        {
            {
                std::lock_guard guard(lock_);
                // seekInCache() changes the epoch while holding operations_, so past this check
                // only close() can make the packet stale before its figures are published.
                if (epoch != sourceEpoch_ || closed_ || sourceRepositioning_) continue;
            }
            try {
                const std::int64_t size = static_cast<std::int64_t>(record.size());
                const std::int64_t c = std::min(size, budgets_.byteBudget);
                // Makes room for the record and its 8-byte length header before appending. With a
                // budget of 1000 and a record of 200, consumed chunks are trimmed to 792. A record
                // of 995 leaves 5, so the result is 0 and never negative. Unread chunks are not
                // trimmed, so the total can still pass the budget.
                const std::int64_t keep = budgets_.byteBudget - c - std::min<std::int64_t>(budgets_.byteBudget - c, 8);
                fifo_->trimConsumed(keep);
                cursor = fifo_->append(record);
                stored = fifo_->snapshot();
            } catch (...) {
                recordFailure(epoch, std::current_exception());
                continue;
            }
        }
        {
            std::lock_guard guard(lock_);
            if (epoch == sourceEpoch_ && !closed_ && !sourceRepositioning_) {
                count_ = stored.recordCount;
                bytes_ = stored.payloadBytes;
                residentBytes_ = stored.diskBytes;
                pruneKeyframesLocked(stored);
                if (packet->streamIndex == video_.index) {
                    if (presentationCoverage_) {
                        presentationCoverage_->insert(packet->pts);
                    } else {
                        videoCoverage_.insert(packet->pts, packet->duration);
                    }
                    const auto seconds = video_.seconds(packet->pts);
                    if (seconds) storedVideoSeconds_ = seconds;
                    if (packet->isKeyframe() && seconds) {
                        // Drops the oldest 1024 entries in one go, so the shift is not paid on
                        // each insertion. maximumKeyframes must be at least 1024 for this range to
                        // be valid.
                        if (keyframes_.size() >= maximumKeyframes)
                            keyframes_.erase(keyframes_.begin(), keyframes_.begin() + 1024);
                        keyframes_.push_back({*seconds, cursor});
                    }
                } else if (audio_ && packet->streamIndex == audio_->index) {
                    audioCoverage_.insert(packet->pts, packet->duration);
                }
            }
        }
        operations.unlock();
        condition_.notify_all();
    }
    // The thread owns the queue's last use, and an exception here must not leave the thread
    // function.
    try {
        fifo_->close();
    } catch (...) {
    }
}

// ---- consumer and seeks ------------------------------------------------------------------------

void SoftwarePacketReadAhead::setBeforeConsumerOperation(std::function<void()> hook) {
    std::lock_guard guard(lock_);
    beforeConsumerOperation_ = std::move(hook);
}

// Blocks while nothing is buffered. Buffered records are handed out before a stored failure is
// thrown; an empty queue without a failure gives nothing. isCurrent runs under lock_, so it must
// not call back into this object, and a waiting reader checks it only when condition_ is notified.
std::optional<SoftwareStoredPacket> SoftwarePacketReadAhead::read(const std::function<bool()>& isCurrent) {
    std::optional<std::string> starvation;
    std::function<void()> hook;
    std::int64_t buffered = 0;
    {
        std::unique_lock guard(lock_);
        const std::uint64_t generation = generation_;
        bool waited = false;
        std::chrono::steady_clock::time_point waitStart;
        while (count_ == 0) {
            if (ended_ || failure_ || closed_ || seeking_ || generation_ != generation || (isCurrent && !isCurrent())) {
                break;
            }
            if (!waited) {
                waited = true;
                waitStart = std::chrono::steady_clock::now();
                // Counted once per wait, however often the thread wakes, so the producer sees the
                // waiting consumer and raises its priority.
                ++waitingConsumers_;
                condition_.notify_all();
            }
            condition_.wait(guard);
        }
        if (waited) {
            --waitingConsumers_;
            ++consumerWaitEvents_;
            const auto now = std::chrono::steady_clock::now();
            consumerBlockedSeconds_ += std::chrono::duration<double>(now - waitStart).count();
            // At most one line per second. The text is built under lock_ but logged after it is
            // released.
            if (!lastStarvationLog_ || now - *lastStarvationLog_ >= std::chrono::seconds(1)) {
                lastStarvationLog_ = now;
                starvation = "[SWReadAhead] consumer starved: waits=" + std::to_string(consumerWaitEvents_) +
                             " blocked=" + fixed(consumerBlockedSeconds_, 2) + "s reservoir=" + leadText(leadLocked()) +
                             "s qos=" + std::string(qosClassName(reportedProducerQoS_));
            }
        }
        if (closed_) throw ReadError(ReadError::Kind::closed);
        buffered = count_;
        hook = beforeConsumerOperation_;
    }
    if (starvation) log(*starvation);
    // The hook runs with no lock held and may take time, so closing, seeking and the count are
    // checked again below.
    if (buffered > 0 && hook) hook();
    std::lock_guard operations(operations_);
    std::unique_lock guard(lock_);
    if (closed_) throw ReadError(ReadError::Kind::closed);
    if (seeking_ || (isCurrent && !isCurrent())) throw ReadError(ReadError::Kind::interrupted);
    if (count_ == 0) {
        if (!failure_) return std::nullopt;
        std::rethrow_exception(failure_);
    }
    const std::uint64_t generation = generation_;
    // Disk work runs without lock_, so beginSeek(), close() and clock updates need not wait for
    // it. operations_ still keeps the read position from moving.
    guard.unlock();
    std::optional<std::vector<std::uint8_t>> record = fifo_->readNext();
    if (!record) throw ReadError(ReadError::Kind::corruptFIFO);
    SoftwareStoredPacket packet = SoftwareStoredPacket::decode(*record);
    // Trimming to one byte under the budget lets the byte limit in backPressureLocked() release: a
    // budget of 1000 keeps at most 999 where enough read chunks can go.
    fifo_->trimConsumed(std::max<std::int64_t>(budgets_.byteBudget - 1, 0));
    const SoftwarePacketDiskFIFO::Snapshot snapshot = fifo_->snapshot();
    guard.lock();
    // A seek begun during the disk read makes this packet belong to the old position, so it is
    // discarded and its figures are not published; seekInCache() publishes new ones.
    if (closed_ || seeking_ || generation_ != generation || (isCurrent && !isCurrent())) {
        throw ReadError(ReadError::Kind::interrupted);
    }
    count_ = snapshot.recordCount;
    bytes_ = snapshot.payloadBytes;
    residentBytes_ = snapshot.diskBytes;
    pruneKeyframesLocked(snapshot);
    if (packet.streamIndex == video_.index) {
        if (const auto seconds = video_.seconds(packet.pts)) consumedVideoSeconds_ = seconds;
    }
    guard.unlock();
    condition_.notify_all();
    return packet;
}

std::uint64_t SoftwarePacketReadAhead::beginSeek(double sourceClock) {
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(lock_);
        // Replaces any seek in progress: if one holds 7 and the next gets 8, finishSeek(7) is
        // ignored and readers stay interrupted until finishSeek(8). The producer keeps filling, as
        // the target may lie in the cache.
        generation = ++generation_;
        seeking_ = true;
        if (std::isfinite(sourceClock)) sourceClock_ = sourceClock;
    }
    condition_.notify_all();
    return generation;
}

bool SoftwarePacketReadAhead::seekInCache(std::uint64_t generation, double target) {
    // Waits for a running append or read to end before moving the position. True means the queue
    // now stands at an earlier keyframe and the source was left alone; false means the caller must
    // move the source. Both need finishSeek() afterwards.
    std::lock_guard operations(operations_);
    std::unique_lock guard(lock_);
    if (generation != generation_ || !seeking_ || closed_) throw ReadError(ReadError::Kind::interrupted);
    std::optional<Keyframe> candidate;
    if (!sourceRepositioning_ && !resetPending_ && !failure_ && std::isfinite(target)) {
        if (const auto end = coveredEndLocked(target); end && *end > target) {
            std::vector<Keyframe> before;
            for (const Keyframe& keyframe : keyframes_) {
                if (keyframe.seconds <= target) before.push_back(keyframe);
            }
            std::stable_sort(before.begin(), before.end(),
                             [](const Keyframe& a, const Keyframe& b) { return a.seconds < b.seconds; });
            // Picks the keyframe before the nearest one: with keyframes at 0, 4 and 8 and a target
            // of 9 it starts at 4. A single candidate is used as it is, and none makes the seek a
            // miss.
            if (!before.empty()) candidate = before.size() == 1 ? before[0] : before[before.size() - 2];
        }
    }
    if (candidate) {
        guard.unlock();
        std::optional<SoftwarePacketDiskFIFO::Snapshot> snapshot;
        try {
            fifo_->seek(candidate->cursor);
            snapshot = fifo_->snapshot();
        } catch (const SoftwarePacketDiskFIFO::Failure& failure) {
            // These two kinds only mean that the record cannot be read again, so the seek goes on
            // as a miss. Other failures reach the caller.
            if (failure.kind() != SoftwarePacketDiskFIFO::Failure::Kind::retentionDisabled &&
                failure.kind() != SoftwarePacketDiskFIFO::Failure::Kind::invalidCursor) {
                throw;
            }
        }
        guard.lock();
        if (snapshot) {
            if (generation != generation_ || closed_) throw ReadError(ReadError::Kind::interrupted);
            count_ = snapshot->recordCount;
            bytes_ = snapshot->payloadBytes;
            residentBytes_ = snapshot->diskBytes;
            sourceClock_ = target;
            // The lead is measured from the target; the old consumption point would make it too
            // small or too large after the jump.
            consumedVideoSeconds_ = target;
            ++cacheSeekHits_;
            guard.unlock();
            condition_.notify_all();
            return true;
        }
    }
    if (generation != generation_ || closed_) throw ReadError(ReadError::Kind::interrupted);
    // The new epoch voids a source read in progress, sourceRepositioning_ keeps the producer off
    // the source until finishSeek(), and resetPending_ has it empty the disk queue meanwhile.
    ++sourceEpoch_;
    sourceRepositioning_ = true;
    resetPending_ = true;
    clearBufferedLocked();
    sourceClock_ = std::isfinite(target) ? target : sourceClock_;
    ++cacheSeekMisses_;
    guard.unlock();
    condition_.notify_all();
    return false;
}

// On a miss the source must already stand at its new position, because clearing
// sourceRepositioning_ lets the producer read from it at once.
void SoftwarePacketReadAhead::finishSeek(std::uint64_t generation, double sourceClock) {
    {
        std::lock_guard guard(lock_);
        if (generation != generation_ || closed_) return;
        if (std::isfinite(sourceClock)) sourceClock_ = sourceClock;
        seeking_ = false;
        sourceRepositioning_ = false;
    }
    condition_.notify_all();
}

void SoftwarePacketReadAhead::setSourceClock(double seconds) {
    {
        std::lock_guard guard(lock_);
        if (std::isfinite(seconds)) sourceClock_ = seconds;
    }
    // A clock that moves forward shrinks the covered time ahead of it, which may lift
    // back-pressure, so the producer has to check again.
    condition_.notify_all();
}

SoftwarePacketReadAhead::Snapshot SoftwarePacketReadAhead::snapshot() const {
    std::lock_guard guard(lock_);
    Snapshot snapshot;
    snapshot.count = count_;
    snapshot.bytes = bytes_;
    snapshot.residentBytes = residentBytes_;
    // The counts are the figures last published and may trail the disk queue during an append or
    // read. Coverage is left out while the source is being moved or after closing.
    if (!sourceRepositioning_ && !closed_) snapshot.coveredUntilSeconds = coveredEndLocked(sourceClock_);
    snapshot.generation = generation_;
    snapshot.seeking = seeking_;
    snapshot.ended = ended_;
    snapshot.sourceEpoch = sourceEpoch_;
    snapshot.cacheSeekHits = cacheSeekHits_;
    snapshot.cacheSeekMisses = cacheSeekMisses_;
    return snapshot;
}

// Neither joins the thread nor touches the disk: the producer closes the queue on its way out, or
// the destructor does. Waiting readers wake and throw the closed error.
void SoftwarePacketReadAhead::close() {
    {
        std::lock_guard guard(lock_);
        if (closed_) return;
        closed_ = true;
        ++generation_;
        ++sourceEpoch_;
        clearBufferedLocked();
    }
    condition_.notify_all();
}

}  // namespace halvex
