/*
 * Reads a player item's logs and failure details on a utility queue and delivers them on the main
 * executor. A submitted diagnostics object waits its turn in the pool; startNext takes its pending
 * request and runs one read at a time, and the completion updates the counters, calls the handler
 * and starts the next read. The pending request must be set before submit, because an entry with
 * nothing pending is dropped unread.
 */
#include "HalvexEngine/native/ItemDiagnostics.h"

#include <algorithm>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Dispatch/DispatchQueue.h"

namespace halvex {

using namespace platform;

std::vector<ItemDiagnosticSnapshot::Access> ItemLogCounters::newAccessEntries(
    const std::optional<std::vector<ItemDiagnosticSnapshot::Access>>& access) {
    if (!access) return {};
    const std::size_t total = access->size();
    std::size_t from = std::min(seenAccessEntries, total);
    // At most the last 8 entries are returned: with 3 seen and 20 in the log, entries 12 to 19
    // come back and 3 to 11 are skipped for good. A log that shrank below the seen count yields
    // nothing, and counting goes on from its new length.
    from = std::max(from, total > 8 ? total - 8 : std::size_t{0});
    seenAccessEntries = total;
    return {access->begin() + static_cast<std::ptrdiff_t>(from), access->end()};
}

ItemDiagnosticSnapshot readItemDiagnostics(const std::shared_ptr<AVPlayerItem>& item, ItemDiagnosticRequest request) {
    ItemDiagnosticSnapshot snapshot;
    if (!item) return snapshot;
    // A failure request reads both logs as well. A log the item does not have leaves its field
    // unset, whereas one without events gives an empty list.
    const bool failure = request.contains(ItemDiagnosticRequest::failure);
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
    if (request.contains(ItemDiagnosticRequest::accessLog) || failure) {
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
        if (auto error = item->error()) {
            snapshot.failureDetails.push_back("item.error=" + error->domain + "/" + std::to_string(error->code) + " '" +
                                              error->localizedDescription + "'");
            // Walks the chain of causes from the outermost inwards, one detail line per error.
            for (auto under = error->underlyingError; under; under = under->underlyingError) {
                snapshot.failureDetails.push_back("item.error.underlying=" + under->domain + "/" +
                                                  std::to_string(under->code) + " '" + under->localizedDescription +
                                                  "'");
            }
        }
        snapshot.failedTracks = item->tracks();
    }
    return snapshot;
}

AVPlayerItemDiagnostics::AVPlayerItemDiagnostics(std::shared_ptr<AVPlayerItem> item,
                                                 std::shared_ptr<ItemDiagnosticReadPool> pool, ItemDiagnosticRead read)
    : pool(std::move(pool)), item_(item), read_(std::move(read)) {}

void AVPlayerItemDiagnostics::retire(RetiredHandler handler) {
    if (!active) return;
    retired = true;
    onSnapshot = nullptr;
    onRetired = std::move(handler);
    // Replaces whatever was still pending, so the last read asks for the access log only. It has
    // to be in place before submit, which may start the read at once.
    pending = ItemDiagnosticRequest{ItemDiagnosticRequest::accessLog};
    if (pool) pool->submit(shared_from_this());
}

ItemDiagnosticReadPool::ItemDiagnosticReadPool()
    : queue_(std::make_unique<DispatchQueue>("engine.itemdiagnostics.read", QualityOfService::utility)) {}

ItemDiagnosticReadPool::~ItemDiagnosticReadPool() = default;

std::shared_ptr<ItemDiagnosticReadPool> ItemDiagnosticReadPool::make() {
    // The pool must be owned by a shared_ptr, or weak_from_this in startNext would yield an empty
    // pointer.
    return std::shared_ptr<ItemDiagnosticReadPool>(new ItemDiagnosticReadPool());
}

void ItemDiagnosticReadPool::submit(const std::shared_ptr<AVPlayerItemDiagnostics>& diagnostics) {
    if (!diagnostics) return;
    // An object waits at most once; one whose read is already running has left the list and can be
    // queued again.
    if (std::find(waiting_.begin(), waiting_.end(), diagnostics) == waiting_.end()) waiting_.push_back(diagnostics);
    startNext();
}

void ItemDiagnosticReadPool::withdraw(const std::shared_ptr<AVPlayerItemDiagnostics>& diagnostics) {
    // Affects waiting entries only; a read that has started still runs to its end.
    std::erase(waiting_, diagnostics);
}

void ItemDiagnosticReadPool::startNext() {
    // The list and the flag are used without a lock and the completion touches them on the main
    // executor, so submit and withdraw belong there too.
    if (running_ || waiting_.empty()) return;
    auto diagnostics = waiting_.front();
    waiting_.pop_front();
    const ItemDiagnosticRequest request = std::exchange(diagnostics->pending, ItemDiagnosticRequest{});
    if (request.empty() || !diagnostics->active) {
        startNext();
        return;
    }
    running_ = true;
    std::weak_ptr<ItemDiagnosticReadPool> weakPool = weak_from_this();
    auto item = diagnostics->item_.lock();
    // The closure keeps the item and the diagnostics alive during the read but not the pool; if
    // the pool goes away meanwhile, the result is still delivered.
    queue_->async([weakPool, diagnostics, item, request] {
        const bool complete = item != nullptr;
        auto snapshot = std::make_shared<ItemDiagnosticSnapshot>(diagnostics->read_(item, request));
        mainExecutor().enqueue([weakPool, diagnostics, snapshot, request, complete] {
            if (snapshot->access) {
                std::int64_t bytes = 0;
                std::int64_t dropped = 0;
                for (const auto& entry : *snapshot->access) {
                    bytes += std::max<std::int64_t>(entry.bytes, 0);
                    dropped += std::max<std::int64_t>(entry.droppedFrames, 0);
                }
                // Each read sums the whole log, with negative values counted as 0, and the maximum
                // keeps a total from falling: 500, -1 and 300 give 800, and a later sum of 600
                // leaves 800.
                diagnostics->counters.transferredBytes = std::max(diagnostics->counters.transferredBytes.value_or(0),
                                                                  bytes);
                diagnostics->counters.droppedFrames = std::max(diagnostics->counters.droppedFrames.value_or(0),
                                                               dropped);
            }
            if (diagnostics->active) {
                if (diagnostics->retired) {
                    // Taking the handler out before the call makes it run once, even if two reads
                    // finish after retirement.
                    if (auto handler = std::exchange(diagnostics->onRetired, nullptr)) {
                        handler(diagnostics->counters, complete);
                    }
                } else if (diagnostics->onSnapshot) {
                    auto handler = diagnostics->onSnapshot;  // may replace itself while running
                    handler(snapshot->access, snapshot->errors, snapshot->failureDetails, snapshot->failedTracks,
                            request);
                }
            }
            if (auto pool = weakPool.lock()) {
                // Cleared only after the handler has returned, so a submit from inside it just
                // queues and the next line picks it up.
                pool->running_ = false;
                pool->startNext();
            }
        });
    });
}

}  // namespace halvex
