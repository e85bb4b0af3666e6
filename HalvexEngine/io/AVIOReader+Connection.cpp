// AVIOReader: the start of each data connection (its generation, range, window and transfer), the
// handlers of its response, bytes and end, the held connection's read allowance, the two
// watchdogs, and the streaming GET of sequential mode.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "HalvexEngine/io/AVIOReader.h"
#include "HalvexEngine/io/HTTPRangeRules.h"
#include "HalvexEngine/io/ReaderSizeCache.h"
#include "HalvexEngine/io/private/ReaderDelegates.h"
#include "HalvexEngine/io/private/ReaderState.h"
#include "HalvexEngine/io/private/ReaderText.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchSemaphore.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/ErrorText.h"
#include "Platform/Network/URLRequest.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/URLSessionDataTask.h"

namespace halvex {
namespace {

constexpr std::int64_t kConnectionMiB = 1048576;
// Ceiling of one bounded request when no length is given. A file longer than this is read as a
// chain of ranges, each starting one byte after the last one's end.
constexpr std::int64_t kBoundedRange = 32 * kConnectionMiB;
constexpr std::int64_t kHeadSpanLimit = 4 * kConnectionMiB;
// Less room than this counts as a full window. allowanceFor then makes the held connection wait,
// and checkDeliveryGap then takes silence for backpressure; the two tests must use the same bound,
// or a connection that waits for room would be ended as stalled.
constexpr std::int64_t kMinimumAllowance = 65536;
constexpr std::int64_t kMaximumAllowance = kConnectionMiB;
constexpr double kSlotWait = 10;
// The longest silence, in seconds, before checkDeliveryGap ends a connection. It must stay above
// kFirstByteReport, so that a slow start is reported before it is cut.
constexpr double kDeliveryGap = 20;
constexpr double kFirstByteReport = 5;
// The streaming GET's task is suspended once more than this many bytes sit unread in
// streamBuffer_.
constexpr std::int64_t kStreamSuspendAbove = 64 * kConnectionMiB;

platform::DispatchQueue& deliveryGapQueue() {
    // Allocated and never destroyed, so a watchdog check that fires while the process exits still
    // finds its queue.
    static auto* queue = new platform::DispatchQueue("halvex.avio.delivery-gap", platform::QualityOfService::utility);
    return *queue;
}

// The entity tag wins over the modification date; "?" stands for a validator that carries neither.
std::string versionName(const SourceValidator& v) { return v.entityTag.value_or(v.lastModified.value_or("?")); }

// An accepted answer of the open's first connection after an adopted warm: the line that drops the
// warm, or nothing when the answer shows it to be of the file being read (the rest of it from the
// warm's end, of the same total size, with no validator contradicting the warm's).
std::string warmProofLine(const std::string& label, const platform::HTTPURLResponse& response, std::int64_t requested,
                          std::int64_t warmSize, const std::optional<SourceValidator>& warmValidator) {
    const std::string prefix = "[AVIOReader] " + label;
    const std::string drop = "; dropping the prewarmed bytes (#551)";
    const auto total = completeLength(response, requested);
    // The sizes are compared first, because two different totals refute the warm whatever else the
    // answer says. An answer without a total is not refuted here but goes on to the last test.
    if (total && *total != warmSize) {
        return prefix + " the warm said " + std::to_string(warmSize) + "B, this connection says " +
               std::to_string(*total) + "B" + drop;
    }
    const auto answered = SourceValidator::of(response);
    // A validator missing on either side contradicts nothing; the warm is then judged by status
    // and size alone.
    if (warmValidator && answered && warmValidator->contradictedBy(*answered)) {
        return prefix + " the warm was of " + versionName(*warmValidator) + ", this connection is of " +
               versionName(*answered) + drop;
    }
    // Only a 206 shows that the body starts at the requested offset. A 200 for offset 5000 leaves
    // the warm unconfirmed even when its total size agrees.
    if (response.statusCode() != 206) {
        return prefix + " the warm went unconfirmed (HTTP " + std::to_string(response.statusCode()) + " for offset " +
               std::to_string(requested) + ")" + drop;
    }
    if (!total) return prefix + " the warm went unconfirmed (the answer names no total size)" + drop;
    return {};
}

}  // namespace

// ---- connection start --------------------------------------------------------------------------

void AVIOReader::startConnection(std::int64_t offset, std::optional<std::int64_t> length) {
    // Replaces the current connection with one that starts at offset. The order is: raise the
    // generation, cancel the old transfer, cut the window, release the old ticket, acquire a new
    // one, install the transfer if the generation still holds, then resume it and arm both
    // watchdogs. Callbacks carry the generation they were started with, so late ones from the old
    // connection are recognised and dropped.
    std::int64_t generation = 0;
    bool openEnded = false;
    std::int64_t rangeLength = 0;
    std::int64_t requestOffset = offset;
    ConnStartLogGate::Admission admission;
    std::shared_ptr<PersistentTransfer> previous;
    {
        std::lock_guard guard(winCond_.mutex());
        // From this point deliveries of the old connection fail their generation check, even
        // before its cancel has taken effect.
        generation = ++connGeneration_;
        previous = std::move(activeTransfer_);
    }
    // The previous connection is cancelled before the window is cut: a held connection waiting
    // for bytes to read into the window lets go of its room.
    if (previous) previous->cancel();
    {
        std::unique_lock lock(winCond_.mutex());
        // A delivery may be filling reserved room outside the lock. Cutting the window now would
        // pull the storage from under it, so the cut waits until that reservation is committed.
        awaitWindowCopiesLocked(lock, false);
        if (length) {
            rangeLength = *length;
        } else if (heldConnectionEnabled_ || isLive_) {
            openEnded = true;
        } else if (offset < fileSize_) {
            // With a file of 100 MiB and an offset of 80 MiB this gives 20 MiB, requested as
            // bytes=83886080-104857599; at offset 0 of the same file it gives the full 32 MiB.
            rangeLength = std::min(fileSize_ - offset, kBoundedRange);
        } else if (fileSize_ > 0) {
            // The offset is at or past the known size, so no length can be computed from it and
            // the range stays open.
            openEnded = true;
        } else {
            // The size is still unknown. A bounded first range is asked for, and handleResponse
            // learns the size from its answer.
            rangeLength = kBoundedRange;
        }
        const std::int64_t winEnd = winStart_ + static_cast<std::int64_t>(window_.size());
        // Bytes before the offset are kept when the new connection continues the window. A window
        // from 1000 with 500 bytes and offset 1200 is cut to 200 bytes (1000 to 1199); offset 1500
        // keeps it whole; offset 2000 lies beyond its end, so the window is emptied and starts at
        // 2000.
        if (winStart_ <= offset && offset <= winEnd) {
            window_.truncate(static_cast<std::size_t>(offset - winStart_));
        } else {
            winStart_ = offset;
            window_.clear();
        }
        connRequestedOffset_ = offset;
        requestOffset = isLive_ && liveOffsetsUnsatisfiable_ ? 0 : offset;
        connEnded_ = false;
        connEndedByBackpressure_ = false;
        connEndedAtRangeEnd_ = false;
        connEndedBySilence_ = false;
        postEndOvershootLogged_ = false;
        postEndDeliveryBytes_ = 0;
        // Must be computed before connRangeEnd_ is overwritten below. The end is inclusive: after
        // a range that ended at 33554431, an offset of 33554432 is contiguous. An open-ended
        // connection leaves no end, so nothing after it counts as contiguous.
        const bool contiguous = connRangeEnd_ && offset == *connRangeEnd_ + 1;
        admission = connStartLogGate_.admit(contiguous, detail::secondsFromDuration(clock_->uptime()));
        connRangeEnd_ = openEnded ? std::nullopt : std::optional<std::int64_t>(offset + rangeLength - 1);
        connStatus_ = 0;
        connRetryAfter_ = 0;
        // The clock starts before the wait for a request slot, so the header and first-data times
        // that are logged include that wait. lastDeliveryAt_ starts at the same moment, which lets
        // the gap watchdog cover a connection that never delivers.
        connStartedAt_ = now();
        connFirstDataSeen_ = false;
        lastDeliveryAt_ = connStartedAt_;
        winCond_.notifyAll();
    }
    // The old slot goes back before a new one is acquired; otherwise this reader could wait on a
    // slot that it holds itself.
    if (previous) previous->releaseTicket();
    if (isClosed()) return;

    const platform::URL url = effectiveURL();
    platform::URLRequest request(url, platform::URLRequest::CachePolicy::useProtocolCachePolicy, 60);
    request.setValue(openEnded ? "bytes=" + std::to_string(requestOffset) + "-"
                               : "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + rangeLength - 1),
                     "Range");
    request.timeoutInterval = 0;  // the watchdogs, not an idle limit, end a silent connection
    applyHeaders(request);
    std::optional<OriginRequestBudget::Ticket> ticket;
    try {
        ticket = budget_->acquire(url, label_ + " pump", kSlotWait, slotWaits_);
    } catch (const platform::CancellationError&) {
        return;  // cancelled or closed while waiting for a slot
    }

    std::shared_ptr<PersistentTransfer> transfer;
    if (heldConnectionEnabled_) {
        HeldSourceConnection::Parameters parameters(url);
        parameters.delegate = weak_from_this();
        parameters.extraHeaders = requestHeaders(url);
        // The header map is built from the URL alone, so the If-Range that applyHeaders put on the
        // request has to be carried over by hand.
        if (auto value = request.value("If-Range")) parameters.extraHeaders["If-Range"] = *value;
        parameters.offset = offset;
        parameters.queueLabel = "halvex.avio.held." + label_;
        parameters.generation = generation;
        parameters.ticket = ticket;
        parameters.budget = budget_;
        transfer = HeldSourceConnection::make(std::move(parameters));
    } else {
        auto delegate = std::make_shared<detail::PersistentReadDelegate>(weak_from_this(), generation,
                                                                         requestHeaders(url), ticket, url, budget_);
        auto task = detail::persistentSession()->dataTask(request);
        task->setDelegate(delegate);
        transfer = std::make_shared<detail::DataTaskTransfer>(task, delegate);
    }
    {
        std::unique_lock guard(winCond_.mutex());
        // Waiting for a slot can take seconds, in which another call may have started a newer
        // connection or the reader may have closed. The transfer was not resumed yet, so it is
        // cancelled, its ticket goes back, and the newer state is left untouched.
        if (connGeneration_ != generation || isClosed()) {
            guard.unlock();
            transfer->cancel();
            transfer->releaseTicket();
            return;
        }
        activeTransfer_ = transfer;
    }
    // Written before the transfer starts: once it runs, its redirect may cache the target again
    // and the line would no longer say that this connection re-resolves through the source.
    if (admission.emit) {
        std::string line = "[AVIOReader] " + label_ + " conn start gen=" + std::to_string(generation) +
                           " offset=" + std::to_string(offset);
        line += openEnded ? " open-ended" : " len=" + std::to_string(rangeLength / kConnectionMiB) + "MB";
        if (heldConnectionEnabled_) line += " held";
        if (admission.suppressedSince >= 1) {
            line += " (+" + std::to_string(admission.suppressedSince) + " contiguous ranges since the last line)";
        }
        line += resolvedURLDropSuffix();
        log(line);
    }
    // Resumed only after activeTransfer_ is set, so that a watchdog or a replacement can find the
    // transfer from its first callback on.
    transfer->resume();
    armDeliveryGapWatchdog(generation, kDeliveryGap);
    armFirstByteWatchdog(generation, url);
}

// Waits, with the window lock held on entry and on return, until no delivery is writing into
// reserved room and, with andReader, until the reading thread has finished copying out. The wait
// drops the lock, so other state may have changed by the time this returns.
void AVIOReader::awaitWindowCopiesLocked(std::unique_lock<std::mutex>& lock, bool andReader) {
    while (window_.writing() || (andReader && windowReaderCopying_)) {
        // publishWindowBytes reads this count: a delivery that gives no other reason to wake
        // anyone still notifies when somebody waits for its copy to end.
        ++windowCopyWaiters_;
        winCond_.wait(lock);
        --windowCopyWaiters_;
    }
}

// ---- the handlers ------------------------------------------------------------------------------

bool AVIOReader::handleResponse(const platform::HTTPURLResponse& response,
                                const std::optional<platform::URL>& respondent, std::int64_t generation) {
    // Takes the headers of a data connection and returns whether its body may flow; false ends the
    // transfer. State is updated under the window lock and only for the current generation, while
    // logging, the size cache and the resolved URL are handled after the lock is released.
    auto pass = callbacks_->enter();
    if (!pass) return false;  // closed: the transfer is ended
    const int status = response.statusCode();
    const bool accepted = status == 200 || status == 206;
    double retryAfter = 0;
    if (isRefusalStatus(status)) {
        retryAfter = retryAfterSeconds(response);
        reportRefusal(status, retryAfter > 0 ? std::optional<double>(retryAfter) : std::nullopt, respondent);
    }
    bool current = false;
    bool liveJoin = false;
    double headerMs = 0;
    std::int64_t requested = 0;
    std::optional<std::int64_t> learnedSize;
    std::string warmLine;
    bool warmRefuted = false;
    std::optional<SourceValidator> warmValidator;
    {
        // Copied under its own lock before the window lock is taken, so the two are not nested
        // here.
        std::lock_guard guard(validatorLock_);
        warmValidator = validator_;
    }
    {
        std::lock_guard guard(winCond_.mutex());
        if (generation == connGeneration_) {
            current = true;
            connStatus_ = status;
            connRetryAfter_ = retryAfter;
            headerMs = msSince(connStartedAt_);
            requested = connRequestedOffset_;
            // A live origin that refuses a later offset is remembered once. A 416 at offset 0 does
            // not count, as there is no earlier place to fall back to.
            if (isLive_ && status == 416 && requested > 0 && !liveOffsetsUnsatisfiable_) {
                liveOffsetsUnsatisfiable_ = true;
                liveJoin = true;
            }
            // While the proof is awaited the open has not yet relied on the warm bytes, so a bad
            // answer only marks them refuted and wakes the waiter. Once the proof is settled, the
            // branch below has to drop the warm state itself.
            if (!isLive_ && adoptedWarmSize_ && warmProof_ == WarmProof::awaiting) {
                // Another status leaves the proof to the open: a refusal fails it, anything else
                // drops the warm.
                if (accepted) {
                    warmLine = warmProofLine(label_, response, requested, *adoptedWarmSize_, warmValidator);
                    warmRefuted = !warmLine.empty();
                    // A warm that names no version waits for the bytes it shares with this answer.
                    warmProof_ = warmRefuted              ? WarmProof::refuted
                                 : warmOverlapStart_ >= 0 ? WarmProof::comparing
                                                          : WarmProof::proven;
                    winCond_.notifyAll();
                }
            } else if (!isLive_ && adoptedWarmSize_) {
                auto total = completeLength(response, requested);
                if (total && *total != *adoptedWarmSize_) {
                    warmLine = "[AVIOReader] " + label_ + " the warm said " + std::to_string(*adoptedWarmSize_) +
                               "B, this connection says " + std::to_string(*total) +
                               "B; dropping the prewarmed bytes (#551)";
                    // The swap with an empty vector gives the memory back, which clear() would
                    // not. Setting fileSize_ to 0 lets the block below take the size this
                    // connection reports.
                    std::vector<std::uint8_t>().swap(headSpan_);
                    tailSpan_.reset();
                    fileSize_ = 0;
                    adoptedWarmSize_.reset();
                }
            }
            // Only the first known size is taken; a later answer with another total does not
            // overwrite it here.
            if (!isLive_ && fileSize_ < 1) {
                if (auto total = completeLength(response, requested)) {
                    fileSize_ = *total;
                    learnedSize = total;
                }
            }
        }
    }
    if (!warmLine.empty()) log(warmLine);
    // The open reads the file afresh; these bytes never join the warm ones.
    if (warmRefuted) return false;
    if (learnedSize) sizeCache_->remember(*learnedSize, url_);
    if (current && headerMs > 2000) {
        log("[AVIOReader] gen=" + std::to_string(generation) + " response headers after " +
            std::to_string(static_cast<long long>(headerMs)) + "ms status=" + std::to_string(status));
    }
    if (liveJoin) {
        log("[AVIOReader] " + label_ + " live origin rejected offset " + std::to_string(requested) +
            " (416); requesting the stream as a join from here");
    }
    // The bytes of another version of the file never join the window (a 200 to the If-Range of a
    // resumed request is the whole new file).
    if (current && answerIsOfAnotherVersion(response, requested)) return false;
    // A 200 body starts at byte 0, but the window expects the requested offset, so its bytes would
    // be stored at the wrong place. A live source is exempt, since its stream is joined wherever
    // it stands.
    if (status == 200 && requested >= 1 && !isLive_) {
        log("[AVIOReader] server ignored Range (200 for offset " + std::to_string(requested) + "); rejecting body");
        return false;
    }
    if (accepted) {
        // Done only after every rejection above, so a redirect target that served unusable bytes
        // is not cached.
        cacheResolvedURL(respondent);
        return true;
    }
    std::optional<platform::URL> pinned, dropped;
    {
        std::lock_guard guard(resolvedURLLock_);
        pinned = resolvedURL_;
        dropped = droppedResolvedURL_;
    }
    std::string line = "[AVIOReader] " + label_ + " gen=" + std::to_string(generation) +
                       " rejected response status=" + std::to_string(status) + " at offset " +
                       std::to_string(requested) +
                       respondentProvenance(respondent, url_, pinned, dropped, budget_->droppedTargets(url_));
    if (retryAfter > 0) line += " retryAfter=" + std::to_string(static_cast<long long>(retryAfter)) + "s";
    log(line);
    // An expired or failing redirect target is forgotten, so that the next connection resolves
    // again through the source URL. 503 and 509 are left out of the 5xx case and keep the target.
    if (isExpiryStatus(status)) {
        dropResolvedURL("expiry status");
    } else if (status >= 500 && status != 503 && status != 509) {
        dropResolvedURL("hard " + std::to_string(status) + " from pinned URL");
    }
    return false;
}

// Reserves room for count bytes at the end of the window, or gives nothing when the connection was
// replaced or the reader is fully closed; the bytes then count as dropped. Each reservation must
// be followed by publishWindowBytes, because startConnection waits for it to end before it cuts
// the window.
std::optional<detail::ByteWindow::Spans> AVIOReader::reserveWindowRoom(std::size_t count, std::int64_t generation) {
    std::unique_lock lock(winCond_.mutex());
    for (;;) {
        // Tested again after every wait, since the lock was dropped and a newer connection may
        // have started.
        if (generation != connGeneration_ || isFullyClosed_.load()) {
            staleGenDroppedBytes_ += static_cast<std::int64_t>(count);
            return std::nullopt;
        }
        // Storage that grows moves the live bytes: not while the reader copies out of them.
        if (!window_.reserveGrows(count) || !windowReaderCopying_) break;
        ++windowCopyWaiters_;
        winCond_.wait(lock);
        --windowCopyWaiters_;
    }
    return window_.reserve(count);
}

void AVIOReader::handleData(const std::uint8_t* bytes, std::size_t count, std::int64_t generation) {
    // The bytes are copied into the window outside its lock (the reading thread copies out at the
    // same time): room is reserved under the lock, filled, then published under the lock. Only the
    // current connection's thread gets this far, and the window's storage is neither cut nor
    // moved while it copies.
    auto pass = callbacks_->enter();
    if (!pass) return;
    auto room = reserveWindowRoom(count, generation);
    if (!room) return;
    detail::ByteWindow::write(*room, bytes, count);
    publishWindowBytes(bytes, count, generation);
}

// Checks a delivery against the warm head where the two overlap. With a head of 1000 bytes, an
// overlap from 600 and 200 bytes delivered at 900, bytes 900 to 999 are compared; if they match,
// the delivery reaches 1100, past the head's end, and the warm is proven. A delivery that ends
// before the head does leaves the proof open. Called with the window lock held.
void AVIOReader::compareWithWarmHeadLocked(std::int64_t offset, const std::uint8_t* bytes, std::size_t count) {
    const auto headEnd = static_cast<std::int64_t>(headSpan_.size());
    const std::int64_t from = std::max(offset, warmOverlapStart_);
    const std::int64_t to = std::min(offset + static_cast<std::int64_t>(count), headEnd);
    // A delivery wholly outside the overlap compares nothing, and from < to keeps the length from
    // going negative.
    if (from < to &&
        std::memcmp(bytes + (from - offset), headSpan_.data() + from, static_cast<std::size_t>(to - from)) != 0) {
        warmProof_ = WarmProof::refuted;
        // This is where the compared stretch begins, not the exact byte that differs.
        warmMismatchAt_ = from;
    } else if (offset + static_cast<std::int64_t>(count) >= headEnd) {
        warmProof_ = WarmProof::proven;
    } else {
        return;
    }
    winCond_.notifyAll();
}

// Makes reserved bytes part of the window and applies what follows from their arrival: the warm
// comparison, the head mirror, the end of a bounded range, the reader's wake-up and the high-water
// cut. Logs and the cancel wait until the lock is released.
void AVIOReader::publishWindowBytes(const std::uint8_t* bytes, std::size_t count, std::int64_t generation) {
    const auto n = static_cast<std::int64_t>(count);
    std::optional<std::int64_t> overshootMB;
    double firstMs = -1;
    std::shared_ptr<PersistentTransfer> cut;
    std::int64_t aheadMB = 0;
    {
        std::lock_guard guard(winCond_.mutex());
        if (generation != connGeneration_ || isFullyClosed_.load() || count == 0) {
            // The connection may have been replaced between the reservation and now. Committing 0
            // still ends the reservation, and the notify releases a startConnection that waits to
            // cut the window; without both it would wait on.
            window_.commit(0);
            staleGenDroppedBytes_ += n;
            if (windowCopyWaiters_ > 0) winCond_.notifyAll();
            return;
        }
        const TimePoint arrival = now();
        lastDeliveryAt_ = arrival;
        if (!connFirstDataSeen_) {
            connFirstDataSeen_ = true;
            lastFirstDataMs_ = msSince(connStartedAt_);
            // A first byte shows that the source answers again, so any pause imposed on refills is
            // lifted.
            nextFaultedRefillAt_ = TimePoint::min();
            firstMs = lastFirstDataMs_;
        }
        // The generation does not change at a backpressure end, so bytes that the cancelled
        // transfer still sends are stored as usual. They are counted to show when the cancel has
        // no effect, and that is logged once per connection.
        if (connEndedByBackpressure_) {
            postEndDeliveryBytes_ += n;
            if (postEndDeliveryBytes_ > winHighWater_ && !postEndOvershootLogged_) {
                postEndOvershootLogged_ = true;
                overshootMB = postEndDeliveryBytes_ / kConnectionMiB;
            }
        }
        // The size before the commit gives the file offset of the new bytes (winStart_ + before)
        // and shows below whether the head mirror is still in step with the window.
        const auto before = static_cast<std::int64_t>(window_.size());
        window_.commit(count);
        if (warmProof_ == WarmProof::comparing) compareWithWarmHeadLocked(winStart_ + before, bytes, count);
        // During the open phase the first 4 MiB of the file are mirrored for returns to the start.
        if (openPhaseActive_ && winStart_ == 0 && static_cast<std::int64_t>(headSpan_.size()) == before &&
            static_cast<std::int64_t>(headSpan_.size()) < kHeadSpanLimit) {
            const std::int64_t take = std::min(n, kHeadSpanLimit - static_cast<std::int64_t>(headSpan_.size()));
            headSpan_.insert(headSpan_.end(), bytes, bytes + take);
        }
        const std::int64_t windowEnd = winStart_ + static_cast<std::int64_t>(window_.size());
        bool ended = false;
        // The range end is inclusive and windowEnd is one past the last byte: a range of 0 to
        // 33554431 is complete when windowEnd reaches 33554432. The connection then counts as
        // ended without waiting for its completion callback.
        if (connRangeEnd_ && *connRangeEnd_ < windowEnd) {
            ended = !connEnded_;
            connEndedAtRangeEnd_ = true;
            connEnded_ = true;
        }
        // A read waiting for more than one delivery is woken once its bytes are all there (or the
        // connection's state changed), not for every piece on the way.
        if (ended || windowEnd >= readerWakeAt_ || windowCopyWaiters_ > 0) winCond_.notifyAll();
        // Bytes not yet read. A window from 1000 with 500 bytes and position 1200 is 300 ahead; a
        // position before the window counts all 500.
        const std::int64_t ahead = static_cast<std::int64_t>(window_.size()) -
                                   std::max<std::int64_t>(0, position_ - winStart_);
        // A data task that runs more than the high water ahead is ended; also one whose range is
        // complete but whose origin goes on sending (it ignored the Range), so the window stays bounded.
        if (ahead > winHighWater_ && (!connEnded_ || connEndedAtRangeEnd_) && !isClosed() && activeTransfer_ &&
            !activeTransfer_->isHeldConnection()) {
            connEndedByBackpressure_ = true;
            connEnded_ = true;
            // Moved out of the shared state so that the cancel and the ticket release run after
            // the lock is dropped; a completion delivered from within cancel() would need this
            // same lock.
            cut = std::move(activeTransfer_);
            aheadMB = ahead / kConnectionMiB;
            winCond_.notifyAll();
        }
    }
    recordNetworkDelivery(n);
    if (cut) {
        log("[AVIOReader] " + label_ + " window high water: " + std::to_string(aheadMB) +
            "MB ahead; ending the connection, will re-request at the frontier once the consumer drains");
        cut->cancel();
        cut->releaseTicket();
    }
    if (overshootMB) {
        log("[AVIOReader] " + label_ + " gen=" + std::to_string(generation) + " " + std::to_string(*overshootMB) +
            "MB delivered AFTER the backpressure end; the cancel is not stopping this transport");
    }
    if (firstMs > 2000) {
        log("[AVIOReader] " + label_ + " gen=" + std::to_string(generation) + " first data after " +
            std::to_string(static_cast<long long>(firstMs)) + "ms");
    }
}

// Last callback of a data connection. It marks the connection ended only if it is still the
// current one, but wakes the waiters in either case so they look at the state again. The bytes
// already in the window stay readable.
void AVIOReader::connectionEnded(std::exception_ptr error, std::int64_t generation) {
    auto pass = callbacks_->enter();
    if (!pass) return;
    bool current = false;
    bool byBackpressure = false;
    std::int64_t bufferedKB = 0;
    {
        std::lock_guard guard(winCond_.mutex());
        current = generation == connGeneration_;
        if (current) {
            connEnded_ = true;
            activeTransfer_.reset();
            // Read before the lock goes, to tell below whether a cancellation was the reader's own
            // doing.
            byBackpressure = connEndedByBackpressure_;
            bufferedKB = (static_cast<std::int64_t>(window_.size()) -
                          std::max<std::int64_t>(0, position_ - winStart_)) /
                         1024;
        }
        winCond_.notifyAll();
    }
    if (error) {
        // A connection the reader cancelled itself (replaced, or ended for backpressure) is no news.
        const bool cancelled = platform::isCancellation(error);
        if (!(cancelled && (byBackpressure || !current))) {
            log("[AVIOReader] " + label_ + " conn gen=" + std::to_string(generation) +
                " ended with error: " + platform::errorText(error));
            noteTransportSecurityFailure(error);
        }
    }
    if (current && isLive_) {
        log("[AVIOReader] Live source: connection ended gen=" + std::to_string(generation) +
            " buffered=" + std::to_string(bufferedKB) + "KB; reconnect will fire when buffer drains");
    }
}

// ---- the held connection's callbacks -----------------------------------------------------------

bool AVIOReader::didReceiveResponse(HeldSourceConnection& connection, const platform::HTTPURLResponse& response,
                                    std::int64_t generation) {
    return handleResponse(response, connection.respondedBy(), generation);
}

std::int64_t AVIOReader::readAllowance(HeldSourceConnection& connection) {
    return allowanceFor(connection.generation());
}

void AVIOReader::didReceiveData(HeldSourceConnection&, const platform::Data& bytes, std::int64_t generation) {
    handleData(bytes.data(), bytes.size(), generation);
}

void AVIOReader::didReceiveBody(HeldSourceConnection&, const std::uint8_t* bytes, std::size_t count,
                                std::int64_t generation) {
    handleData(bytes, count, generation);
}

HeldSourceConnectionDelegate::BodyRoom AVIOReader::reserveBody(HeldSourceConnection&, std::size_t count,
                                                               std::int64_t generation) {
    // Direct-write path of the held connection: it reserves here, writes into the window's storage
    // itself and reports through didWriteBody. An empty room means that the reader is closed or
    // the connection was replaced.
    auto pass = callbacks_->enter();
    if (!pass) return {};
    auto room = reserveWindowRoom(count, generation);
    if (!room) return {};
    // The reserved room can lie in two pieces. Only the first is offered, so the connection may
    // write fewer bytes than it asked for, and didWriteBody publishes the count it is given.
    return {room->first, room->firstLength};
}

void AVIOReader::didWriteBody(HeldSourceConnection&, const std::uint8_t* bytes, std::size_t count,
                              std::int64_t generation) {
    // None once shut: close() waited for every reservation to end before it shut the gate.
    auto pass = callbacks_->enter();
    if (!pass) return;
    publishWindowBytes(bytes, count, generation);
}

void AVIOReader::didComplete(HeldSourceConnection& connection, std::exception_ptr error) {
    // The slot is released before connectionEnded, which returns early on a closed reader; the
    // other order could tie the release to that check.
    budget_->release(connection.takeTicket());
    connectionEnded(std::move(error), connection.generation());
}

// Tells the held connection how many bytes it may read next, and blocks its calling thread while
// the window is full. A result of 0 means stop: closed, replaced, already ended, or paused beyond
// its budget. While playback runs it waits without limit; otherwise heldPausedBudgetSeconds_
// bounds the wait.
std::int64_t AVIOReader::allowanceFor(std::int64_t generation) {
    auto pass = callbacks_->enter();
    if (!pass) return 0;
    std::unique_lock lock(winCond_.mutex());
    // Declared after the lock, so it is destroyed first and can still use it. One way out has
    // unlocked for its log line, hence the check that takes the lock again before the flag is
    // cleared.
    struct Waiting {  // cleared on every way out, under the window lock
        bool& flag;
        std::unique_lock<std::mutex>& lock;
        ~Waiting() {
            if (!lock.owns_lock()) lock.lock();
            flag = false;
        }
    } waiting{heldConnectionWaiting_, lock};
    bool pauseArmed = false;
    TimePoint pauseDeadline = TimePoint::max();
    while (generation == connGeneration_) {
        if (connEnded_ || isClosed()) return 0;
        const std::int64_t ahead = static_cast<std::int64_t>(window_.size()) -
                                   std::max<std::int64_t>(0, position_ - winStart_);
        const std::int64_t room = winHighWater_ - ahead;
        // With 512 KiB of room the allowance is 512 KiB, with 5 MiB it is cut to 1 MiB, and with
        // 30 KiB the connection waits. The lower bound avoids a run of tiny reads each time the
        // reader takes a few bytes.
        if (room >= kMinimumAllowance) {
            lastDeliveryAt_ = now();  // a paused connection is not a silent one
            return std::min(room, kMaximumAllowance);
        }
        // The provider is copied under its own lock and called with the window lock released, so a
        // callback that takes long or calls back into the reader does not block deliveries and
        // reads.
        std::function<bool()> provider;
        {
            std::lock_guard guard(playIntentLock_);
            provider = playIntentProvider_;
        }
        bool playing = false;
        if (provider) {
            lock.unlock();
            playing = provider();
            lock.lock();
            // The lock was open during the call, so a newer connection may own the window now.
            if (generation != connGeneration_) break;
        }
        if (playing) {
            // Playback cancels a pause that was being timed; the next pause gets the full budget
            // again.
            pauseArmed = false;
            heldConnectionWaiting_ = true;
            // Waits a second at most, so that a change from playing to paused is noticed even when
            // nothing notifies.
            winCond_.waitUntil(lock, winCond_.deadlineAfterSeconds(1));
            continue;
        }
        // The deadline is fixed once per pause. Setting it on every pass would push it back at
        // each wake-up, and the budget would never run out.
        if (!pauseArmed) {
            pauseArmed = true;
            pauseDeadline = winCond_.deadlineAfterSeconds(heldPausedBudgetSeconds_);
        }
        if (now() >= pauseDeadline) {
            // Recorded as backpressure, so connectionEnded treats the cancellation that may follow
            // as expected and does not log it as an error.
            connEndedByBackpressure_ = true;
            connEnded_ = true;
            activeTransfer_.reset();
            winCond_.notifyAll();
            lock.unlock();
            log("[AVIOReader] " + label_ + " held connection paused for " +
                std::to_string(static_cast<long long>(heldPausedBudgetSeconds_)) + "s with " +
                std::to_string(ahead / kConnectionMiB) +
                "MB ahead; ending it, will re-request at the frontier when playback resumes");
            return 0;
        }
        heldConnectionWaiting_ = true;
        winCond_.waitUntil(lock, pauseDeadline);
    }
    return 0;
}

// ---- watchdogs ---------------------------------------------------------------------------------

void AVIOReader::replaceWatchdogTimer(platform::Clock::TimerID& slot, platform::Clock::Duration deadline,
                                      std::function<void()> fire) {
    std::lock_guard guard(watchdogLock_);
    // close() marks the reader closed before it takes this lock: a check that runs on past it (a
    // timer that fired while the reader closed) schedules nothing more.
    if (isClosed()) return;
    if (slot != 0) clock_->cancelTimer(slot);
    slot = clock_->schedule(deadline, std::move(fire));
}

void AVIOReader::cancelWatchdogTimers() {
    std::lock_guard guard(watchdogLock_);
    for (auto* slot : {&firstByteTimer_, &deliveryGapTimer_}) {
        if (*slot != 0) clock_->cancelTimer(*slot);
        *slot = 0;
    }
}

// Schedules one check for this connection. The timer holds only a weak reference, so it does not
// keep the reader alive, and it hands the work to the watchdog queue to keep locks and logging off
// the clock's callback.
void AVIOReader::armFirstByteWatchdog(std::int64_t generation, const platform::URL& url) {
    std::weak_ptr<AVIOReader> weak = weak_from_this();
    replaceWatchdogTimer(firstByteTimer_, clock_->deadlineAfter(detail::durationFromSeconds(kFirstByteReport)),
                         [weak, generation, url] {
                             deliveryGapQueue().async([weak, generation, url] {
                                 if (auto reader = weak.lock()) reader->checkFirstByte(generation, url);
                             });
                         });
}

// Only reports: a slow connection goes on, and ending it is left to checkDeliveryGap. The check
// does nothing if the connection was replaced, has ended or has delivered by now.
void AVIOReader::checkFirstByte(std::int64_t generation, const platform::URL& url) {
    auto pass = callbacks_->enter();
    if (!pass || isClosed()) return;
    double seconds;
    std::int64_t offset;
    {
        std::lock_guard guard(winCond_.mutex());
        if (generation != connGeneration_ || connEnded_ || !activeTransfer_ || connFirstDataSeen_) return;
        // Counted from connStartedAt_, so the logged time can exceed 5 s by the time spent waiting
        // for a slot.
        seconds = detail::secondsFromDuration(now() - connStartedAt_);
        offset = connRequestedOffset_;
    }
    auto books = budget_->snapshot(url);
    log("[AVIOReader] " + label_ + " gen=" + std::to_string(generation) + " no first byte after " +
        detail::oneDecimal(seconds) + "s at offset " + std::to_string(offset) + "; " +
        (books ? std::to_string(books->inflight) + " request(s) open to this origin"
               : std::string("origin not in the budget's books")) +
        ", transport pool allows 64 connections per host");
}

// Arms one check after the given number of seconds. checkDeliveryGap arms the next one itself as
// long as its connection lives, so the chain stops by not being renewed.
void AVIOReader::armDeliveryGapWatchdog(std::int64_t generation, double after) {
    std::weak_ptr<AVIOReader> weak = weak_from_this();
    replaceWatchdogTimer(deliveryGapTimer_, clock_->deadlineAfter(detail::durationFromSeconds(after)),
                         [weak, generation] {
                             deliveryGapQueue().async([weak, generation] {
                                 if (auto reader = weak.lock()) reader->checkDeliveryGap(generation);
                             });
                         });
}

// Decides between three outcomes: the window of a held connection is full and the silence is
// excused, the silence has lasted 20 s and the connection is ended, or it is shorter and the check
// is repeated when the 20 s would be up.
void AVIOReader::checkDeliveryGap(std::int64_t generation) {
    auto pass = callbacks_->enter();
    if (!pass || isClosed()) return;
    std::shared_ptr<PersistentTransfer> taken;
    double gap;
    bool firstSeen = false;
    std::int64_t end = 0, aheadKB = 0;
    {
        std::lock_guard guard(winCond_.mutex());
        if (generation != connGeneration_ || connEnded_ || !activeTransfer_) return;
        gap = detail::secondsFromDuration(now() - lastDeliveryAt_);
        const std::int64_t ahead = static_cast<std::int64_t>(window_.size()) -
                                   std::max<std::int64_t>(0, position_ - winStart_);
        if (heldConnectionEnabled_ && winHighWater_ - ahead < kMinimumAllowance) {
            // The window is full: silence is backpressure, not a stall.
            lastDeliveryAt_ = now();
            // A negative gap marks the full window for the code after the lock, since a measured
            // gap is not expected below zero.
            gap = -1;
        } else if (gap >= kDeliveryGap) {
            connEnded_ = true;
            // Keeps this end apart from a range end or a backpressure end, which set flags of
            // their own.
            connEndedBySilence_ = true;
            taken = std::move(activeTransfer_);
            firstSeen = connFirstDataSeen_;
            end = winStart_ + static_cast<std::int64_t>(window_.size());
            aheadKB = ahead / 1024;
            winCond_.notifyAll();
        }
    }
    if (gap < 0) {
        armDeliveryGapWatchdog(generation, kDeliveryGap);
        return;
    }
    if (!taken) {
        // After 12 s of silence the next check comes in 8 s, just when the limit would be reached.
        // The floor of 0.02 s keeps a gap of 19.999 s from causing a burst of immediate checks.
        armDeliveryGapWatchdog(generation, std::max(kDeliveryGap - gap, 0.02));
        return;
    }
    // Cancelled outside the window lock, like the cut in publishWindowBytes. The reader was
    // already woken under the lock and sees the connection as ended.
    taken->cancel();
    taken->releaseTicket();
    log("[AVIOReader] " + label_ + " gen=" + std::to_string(generation) + " no delivery for " +
        detail::oneDecimal(gap) + "s at offset " + std::to_string(end) + " (" + std::to_string(aheadKB) +
        "KB read-ahead held, " + (firstSeen ? "had delivered" : "never delivered") + " data); ending it");
}

// ---- the streaming GET -------------------------------------------------------------------------

void AVIOReader::runStreamingGET(const std::weak_ptr<AVIOReader>& weak) {
    // Runs one whole-file GET and blocks its thread until the transfer completes. A strong
    // reference to the reader is held only during the setup block; during the wait there is just
    // the weak one, so the transfer does not keep the reader alive. The ticket, budget and session
    // are locals for that reason: they must be released even if the reader is gone.
    std::shared_ptr<platform::URLSession> session;
    std::shared_ptr<platform::URLSessionDataTask> task;
    std::optional<OriginRequestBudget::Ticket> ticket;
    std::shared_ptr<OriginRequestBudget> budget;
    auto finished = std::make_shared<platform::DispatchSemaphore>(0);
    {
        auto self = weak.lock();
        if (!self) return;
        platform::URLRequest request(self->url_, platform::URLRequest::CachePolicy::useProtocolCachePolicy, 60);
        request.timeoutInterval = 0;
        self->applyHeaders(request);
        try {
            ticket = self->acquireOriginTicket(request.url, self->label_ + " stream", 10);
        } catch (...) {
            // Without a slot there will be no transfer and no completion callback, so the stream
            // is marked ended here; otherwise a sequential read would wait for bytes that cannot
            // come.
            std::lock_guard guard(self->streamCond_.mutex());
            self->streamEnded_ = true;
            self->streamCond_.notifyAll();
            return;
        }
        budget = self->budget_;
        auto delegate = std::make_shared<detail::StreamingDelegate>(self->requestHeaders(request.url), budget);
        delegate->onResponse = [weak](const platform::HTTPURLResponse& response) {
            auto reader = weak.lock();
            if (!reader) return;
            auto pass = reader->callbacks_->enter();
            if (!pass) return;
            const std::int64_t expected = response.expectedContentLength();
            // An unknown length is reported as a value below 1 and leaves the expected size as it
            // was.
            if (expected < 1) return;
            std::lock_guard guard(reader->streamCond_.mutex());
            reader->streamExpectedBytes_ = expected;
        };
        delegate->onRefused = [weak](int status, const std::optional<platform::URL>& respondent) {
            auto reader = weak.lock();
            if (!reader) return;
            auto pass = reader->callbacks_->enter();
            if (!pass) return;
            {
                std::lock_guard guard(reader->streamCond_.mutex());
                reader->streamRefusedStatus_ = status;
            }
            if (isRefusalStatus(status)) reader->reportRefusal(status, std::nullopt, respondent);
            reader->log("[AVIOReader] " + reader->label_ + " streaming GET refused status=" + std::to_string(status) +
                        "; hanging up at the header");
        };
        delegate->onData = [weak](const platform::Data& bytes) {
            auto reader = weak.lock();
            if (!reader) return;
            auto pass = reader->callbacks_->enter();
            if (!pass || reader->isClosed()) return;
            std::shared_ptr<platform::URLSessionDataTask> suspend;
            {
                std::lock_guard guard(reader->streamCond_.mutex());
                reader->streamBuffer_.append(bytes.data(), bytes.size());
                // The flag lets only the delivery that crosses 64 MiB ask for the suspend;
                // deliveries already on their way are still appended.
                if (!reader->streamingTaskSuspended_ &&
                    static_cast<std::int64_t>(reader->streamBuffer_.size()) > kStreamSuspendAbove) {
                    reader->streamingTaskSuspended_ = true;
                    suspend = reader->streamingTask_;
                }
                reader->streamCond_.notifyAll();
            }
            // The task was copied under the lock and is suspended after it, so the network call
            // does not hold up a read.
            if (suspend) suspend->suspend();
            reader->recordNetworkDelivery(static_cast<std::int64_t>(bytes.size()));
        };
        delegate->onComplete = [weak, finished](const std::optional<platform::URLError>& error) {
            auto reader = weak.lock();
            // A reader that is gone or closed gives an empty pass, and its state is left alone.
            if (auto pass = reader ? reader->callbacks_->enter() : detail::CallbackGate::Pass()) {
                {
                    std::lock_guard guard(reader->streamCond_.mutex());
                    reader->streamEnded_ = true;
                    // A cancellation ends the stream without counting as a failure, which keeps a
                    // deliberate stop apart from a broken transfer.
                    if (error && error->code() != platform::URLError::cancelled) reader->streamFailed_ = true;
                    reader->streamCond_.notifyAll();
                }
                if (error) reader->noteTransportSecurityFailure(std::make_exception_ptr(*error));
            }
            // Signalled in every case, outside the check above: the thread in runStreamingGET
            // waits without a time-out and would otherwise hang once the reader is closed.
            finished->signal();
        };
        auto configuration = platform::URLSessionConfiguration::ephemeral();
        configuration.httpMaximumConnectionsPerHost = 64;
        configuration.timeoutIntervalForRequest = 0;  // a stalled stream is bounded by the sequential read's wait
        configuration.requestCachePolicy = platform::URLRequest::CachePolicy::reloadIgnoringLocalAndRemoteCacheData;
        configuration.httpShouldSetCookies = false;
        session = platform::URLSession::create(configuration, delegate);
        task = session->dataTask(request);
        {
            // Stored before the task is resumed, so that onData finds a task to suspend.
            std::lock_guard guard(self->streamCond_.mutex());
            self->streamingSession_ = session;
            self->streamingTask_ = task;
        }
        task->resume();
        // The reader may have closed before the task was stored, when there was nothing to cancel
        // yet. Checking after the store and the resume covers that gap, and the cancelled task
        // still completes and signals.
        if (self->isClosed()) task->cancel();
    }
    finished->wait();
    if (auto self = weak.lock()) {
        std::lock_guard guard(self->streamCond_.mutex());
        // Cleared only if the reader still points at this task, so that a newer stream is not
        // wiped.
        if (self->streamingTask_ == task) {
            self->streamingTask_.reset();
            self->streamingSession_.reset();
        }
    }
    // A session keeps its delegate until it is invalidated, so leaving this out would leak both.
    session->invalidateAndCancel();
    budget->release(ticket);
}

}  // namespace halvex
