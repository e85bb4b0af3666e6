/*
 * Copies a player item's logs and state into plain snapshots, reading on detached threads and
 * delivering on the main executor. Requests gather as pending bits on an AVPlayerItemDiagnostics;
 * submit queues the object, pump starts it when a slot is free, read calls its read function on a
 * new thread, and apply hands out the result and submits whatever was requested meanwhile. The
 * queue, the running count and the objects' flags are used without a lock, and apply changes them
 * on the main executor, so submit, withdraw and retire must be called there too.
 */
#include "HalvexEngine/log/ItemDiagnostics.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Dispatch/NamedThread.h"

namespace halvex {

using namespace platform;

// Negative values count as unknown and are skipped. {5, -1, 7} gives 12; {-1, -1} gives nothing,
// which stays distinct from a known sum of 0.
std::optional<std::int64_t> sumOfKnownValues(const std::vector<std::int64_t>& values) {
    std::optional<std::int64_t> sum;
    for (const auto value : values) {
        if (value >= 0) sum = sum.value_or(0) + value;
    }
    return sum;
}

ItemLogCounters::ItemLogCounters(const std::optional<std::vector<ItemDiagnosticSnapshot::Access>>& access) {
    if (!access) return;
    std::vector<std::int64_t> bytes, dropped;
    for (const auto& entry : *access) {
        bytes.push_back(entry.bytes);
        dropped.push_back(entry.droppedFrames);
    }
    transferredBytes = sumOfKnownValues(bytes);
    droppedFrames = sumOfKnownValues(dropped);
}

// Each counter only grows: after 900 bytes, a log that adds up to 400 leaves 900, and an unknown
// value changes nothing.
void ItemLogCounters::raise(const ItemLogCounters& other) {
    if (other.transferredBytes) transferredBytes = std::max(transferredBytes.value_or(0), *other.transferredBytes);
    if (other.droppedFrames) droppedFrames = std::max(droppedFrames.value_or(0), *other.droppedFrames);
}

ItemDiagnosticSnapshot readItemDiagnostics(const std::shared_ptr<AVPlayerItem>& item, ItemDiagnosticRequest request) {
    ItemDiagnosticSnapshot snapshot;
    if (!item) return snapshot;
    const bool failure = request.contains(ItemDiagnosticRequest::failure);
    // A failure request implies both logs. A log the item does not have leaves its field empty,
    // unlike a log without events, which gives an empty list.
    if (request.contains(ItemDiagnosticRequest::errorLog) || failure) {
        if (auto log = item->errorLog()) {
            std::vector<ItemDiagnosticSnapshot::Error> errors;
            for (const auto& event : log->events) {
                errors.push_back(
                    {event.errorStatusCode, event.errorDomain, event.errorComment, event.uri, event.serverAddress});
            }
            snapshot.errors = std::move(errors);
        }
    }
    if (request.contains(ItemDiagnosticRequest::accessLog) || failure ||
        request.contains(ItemDiagnosticRequest::finalCounters)) {
        if (auto log = item->accessLog()) {
            std::vector<ItemDiagnosticSnapshot::Access> access;
            for (const auto& event : log->events) {
                access.push_back({event.uri, event.serverAddress, event.numberOfBytesTransferred,
                                  event.numberOfMediaRequests, event.numberOfStalls, event.numberOfDroppedVideoFrames});
            }
            snapshot.access = std::move(access);
        }
    }
    if (failure) {
        snapshot.failureDetails = itemStateLines(*item);
        snapshot.failedTracks = item->tracks();
    }
    return snapshot;
}

std::string sizeText(const CGSize& size) {
    // The shortest text that reads back as the same number, always with a fraction: "(1920.0, 1080.0)".
    auto number = [](double value) {
        char text[64];
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        std::string written(text, end);
        // 1920 is written without a point and gets ".0"; "1e+30" is left alone, as are "inf" and
        // "nan", which the "n" in the set catches.
        if (written.find_first_of(".eEn") == std::string::npos) written += ".0";
        return written;
    };
    return "(" + number(size.width) + ", " + number(size.height) + ")";
}

std::vector<std::string> itemStateLines(const AVPlayerItem& item) {
    auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    // Read once, so that the numeric test and the seconds text below concern the same value.
    const CMTime duration = item.duration();
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.2f", CMTimeGetSeconds(duration));
    return {
        "item.presentationSize=" + sizeText(item.presentationSize()),
        "item.seekableTimeRanges.count=" + std::to_string(item.seekableTimeRanges().size()),
        "item.loadedTimeRanges.count=" + std::to_string(item.loadedTimeRanges().size()),
        "item.canPlayFastForward=" + flag(item.canPlayFastForward()) +
            " canPlayFastReverse=" + flag(item.canPlayFastReverse()) + " canStepForward=" + flag(item.canStepForward()),
        "item.duration=" + (duration.isNumeric() ? std::string(seconds) : std::string("indef")),
        "item.appliesPerFrameHDRDisplayMetadata=" + flag(item.appliesPerFrameHDRDisplayMetadata()),
    };
}

// The item is held weakly, so diagnostics do not prolong its life; a read locks it first.
AVPlayerItemDiagnostics::AVPlayerItemDiagnostics(std::shared_ptr<AVPlayerItem> item,
                                                 std::shared_ptr<ItemDiagnosticReadPool> pool, ItemDiagnosticRead read)
    : pool(std::move(pool)), item_(item), read_(std::move(read)) {}

// Replaces everything pending with one final-counter read and stops snapshot delivery. A read
// already in flight is not interrupted: submit returns at once, and apply finds the pending bit
// afterwards and queues the final read. The object must be owned by a shared_ptr.
void AVPlayerItemDiagnostics::retire(RetiredHandler handler) {
    if (!active) return;
    retired = true;
    onSnapshot = nullptr;
    onRetired = std::move(handler);
    pending = ItemDiagnosticRequest{ItemDiagnosticRequest::finalCounters};
    if (pool) pool->submit(shared_from_this());
}

// Hands out entries not seen before, at most five over the object's life. With 3 seen, 3 handed
// out and 7 in the log, it returns the two at indexes 3 and 4; all 7 then count as seen, so the
// rest are not returned later.
std::vector<ItemDiagnosticSnapshot::Access> AVPlayerItemDiagnostics::newAccessEntries(
    const std::optional<std::vector<ItemDiagnosticSnapshot::Access>>& access) {
    if (!access) return {};
    constexpr int cap = 5;
    // A log that has become shorter than what was seen gives an empty range instead of one past
    // its end.
    const std::size_t from = std::min(seenAccessEntries, access->size());
    const std::size_t room = static_cast<std::size_t>(std::max(0, cap - accessLogCount));
    const std::size_t count = std::min(room, access->size() - from);
    seenAccessEntries = access->size();
    accessLogCount += static_cast<int>(count);
    const auto first = access->begin() + static_cast<std::ptrdiff_t>(from);
    return {first, first + static_cast<std::ptrdiff_t>(count)};
}

ItemDiagnosticReadPool::~ItemDiagnosticReadPool() = default;

// The pool has to live in a shared_ptr, because read takes a weak reference through
// weak_from_this.
std::shared_ptr<ItemDiagnosticReadPool> ItemDiagnosticReadPool::make() {
    return std::shared_ptr<ItemDiagnosticReadPool>(new ItemDiagnosticReadPool());
}

namespace {

// Ends a retired object that will not be read again: it finishes with the counters it has.
void finishRetiredUnread(const std::shared_ptr<AVPlayerItemDiagnostics>& diagnostics) {
    diagnostics->active = false;
    diagnostics->pending = {};
    diagnostics->onSnapshot = nullptr;
    // Taken out before the call, so it runs once at most; false tells it that no final read stands
    // behind the counters.
    auto handler = std::exchange(diagnostics->onRetired, nullptr);
    if (handler) handler(diagnostics->counters, false);
}

}  // namespace

void ItemDiagnosticReadPool::submit(const std::shared_ptr<AVPlayerItemDiagnostics>& diagnostics) {
    if (!diagnostics || diagnostics->inFlight) return;  // its pending bits are taken when its read ends
    // An object waits in one place only; one that has retired since it was queued moves to the
    // back.
    std::erase(waiting_, diagnostics);
    if (diagnostics->retired) {
        waiting_.push_back(diagnostics);
    } else {
        // Live objects go ahead of all retired ones: B joining [A, R], with R retired, makes [A,
        // B, R].
        const auto firstRetired = std::find_if(waiting_.begin(), waiting_.end(),
                                               [](const auto& waiting) { return waiting->retired; });
        waiting_.insert(firstRetired, diagnostics);
    }
    // Runs before the shedding below, so a retired object that finds a free slot still gets its
    // read.
    pump();
    // At most one final-counter read waits: the older retired objects finish now.
    std::vector<std::shared_ptr<AVPlayerItemDiagnostics>> retired;
    // Collected into a list of their own first, since a handler called below may submit again and
    // change waiting_.
    for (const auto& waiting : waiting_) {
        if (waiting->retired) retired.push_back(waiting);
    }
    if (retired.size() > 1) retired.pop_back();  // the newest keeps its place
    else retired.clear();
    for (const auto& shed : retired) {
        std::erase(waiting_, shed);
        finishRetiredUnread(shed);
    }
}

// Affects waiting objects only. A running read goes on and gives its slot back when its result
// arrives.
void ItemDiagnosticReadPool::withdraw(const std::shared_ptr<AVPlayerItemDiagnostics>& diagnostics) {
    std::erase(waiting_, diagnostics);
}

void ItemDiagnosticReadPool::pump() {
    while (runningCount_ < maxRunning && !waiting_.empty()) {
        auto next = waiting_.front();
        waiting_.pop_front();
        // An ended object, one being read or one with nothing pending leaves the queue without
        // taking a slot.
        if (!next->active || next->inFlight || next->pending.empty()) continue;
        // Bits set from here on belong to the next read; apply submits them once this one ends.
        const ItemDiagnosticRequest request = std::exchange(next->pending, ItemDiagnosticRequest{});
        next->inFlight = true;
        runningCount_ += 1;
        read(next, request);
    }
}

void ItemDiagnosticReadPool::read(const std::shared_ptr<AVPlayerItemDiagnostics>& diagnostics,
                                  ItemDiagnosticRequest request) {
    // One new thread per read: a read that blocks holds one slot, never the main thread or a queue
    // that other work shares. The thread touches only the item and the read function.
    std::weak_ptr<ItemDiagnosticReadPool> weakPool = weak_from_this();
    // The strong reference keeps the item alive during the read. If it is already gone, the read
    // function receives null.
    auto item = diagnostics->item_.lock();
    auto body = diagnostics->read_;
    NamedThread(readThreadName, QualityOfService::utility,
                [weakPool, diagnostics, item, body, request](std::stop_token) {
                    auto snapshot = std::make_shared<ItemDiagnosticSnapshot>(body(item, request));
                    mainExecutor().enqueue([weakPool, diagnostics, snapshot, request] {
                        auto pool = weakPool.lock();
                        if (!pool) return;
                        // Freed before apply, so that a request submitted from there can start
                        // right away.
                        pool->runningCount_ -= 1;
                        pool->apply(diagnostics, *snapshot, request);
                        pool->pump();
                    });
                })
        .detach();
}

void ItemDiagnosticReadPool::apply(const std::shared_ptr<AVPlayerItemDiagnostics>& diagnostics,
                                   const ItemDiagnosticSnapshot& snapshot, ItemDiagnosticRequest request) {
    // Cleared before the handlers run, or a submit from one of them would be turned away as still
    // in flight.
    diagnostics->inFlight = false;
    if (!diagnostics->active) return;  // cancelled or shed meanwhile
    diagnostics->counters.raise(ItemLogCounters(snapshot.access));
    if (!diagnostics->retired) {
        if (auto handler = diagnostics->onSnapshot) {  // a copy: it may replace itself while running
            handler(snapshot.access, snapshot.errors, snapshot.failureDetails, snapshot.failedTracks, request);
        }
    }
    // Only a read requested for the final counters alone ends a retired object. An ordinary read
    // that was running at retirement adds its counters above and falls through to submit the final
    // one.
    if (diagnostics->retired && request.rawValue == ItemDiagnosticRequest::finalCounters) {
        auto handler = std::exchange(diagnostics->onRetired, nullptr);
        diagnostics->active = false;
        diagnostics->pending = {};
        diagnostics->onSnapshot = nullptr;
        withdraw(diagnostics);
        if (handler) handler(diagnostics->counters, true);
        return;
    }
    if (!diagnostics->pending.empty()) submit(diagnostics);
}

}  // namespace halvex
