#pragma once
// Per-item diagnostics of the system player: the item's access and error logs are never read on the
// main thread. Each item has an AVPlayerItemDiagnostics that the native host asks for a read (the
// access log, the error log, or the full failure dump); the shared ItemDiagnosticReadPool runs the
// reads one at a time on its own queue and hands each snapshot back on the main executor.
//
// AVPlayerItemDiagnostics and the pool's submit/withdraw are used on the main executor only; the
// read function runs on the pool's queue and touches only the item it is given.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/AVFoundation/AVPlayerItem.h"

namespace platform {
class DispatchQueue;
}

namespace halvex {

// What a read is asked for: access log 1, error log 2, failure dumps 4.
struct ItemDiagnosticRequest {
    int rawValue = 0;
    static constexpr int accessLog = 1;
    static constexpr int errorLog = 2;
    static constexpr int failure = 4;
    bool contains(int bit) const { return (rawValue & bit) != 0; }
    void insert(int bit) { rawValue |= bit; }
    bool empty() const { return rawValue == 0; }
    bool operator==(const ItemDiagnosticRequest&) const = default;
};

struct ItemDiagnosticSnapshot {
    struct Error {
        long code = 0;
        std::string domain;
        std::optional<std::string> comment;
        std::optional<std::string> uri;
        std::optional<std::string> server;
        bool operator==(const Error&) const = default;
    };
    struct Access {
        std::optional<std::string> uri;
        std::optional<std::string> server;
        std::int64_t bytes = 0;
        std::int64_t requests = 0;
        std::int64_t stalls = 0;
        std::int64_t droppedFrames = 0;
        bool operator==(const Access&) const = default;
    };
    std::optional<std::vector<Access>> access;
    std::optional<std::vector<Error>> errors;
    std::vector<std::string> failureDetails;
    std::optional<std::vector<std::shared_ptr<platform::AVPlayerItemTrack>>> failedTracks;
};

// The last observed byte and dropped-frame counts of an item, and the access entries seen so far.
struct ItemLogCounters {
    std::optional<std::int64_t> transferredBytes;
    std::optional<std::int64_t> droppedFrames;
    std::size_t seenAccessEntries = 0;
    // The access entries not seen yet (the last eight at most); advances the seen count.
    std::vector<ItemDiagnosticSnapshot::Access> newAccessEntries(
        const std::optional<std::vector<ItemDiagnosticSnapshot::Access>>& access);
};

// Reads an item's logs for a request; called on the pool's queue.
using ItemDiagnosticRead =
    std::function<ItemDiagnosticSnapshot(const std::shared_ptr<platform::AVPlayerItem>&, ItemDiagnosticRequest)>;
// The read every host uses unless the facade gives another: the logs as the item holds them, and for
// the failure request the item's error (and the one under it) and its tracks.
ItemDiagnosticSnapshot readItemDiagnostics(const std::shared_ptr<platform::AVPlayerItem>& item,
                                           ItemDiagnosticRequest request);

class ItemDiagnosticReadPool;

class AVPlayerItemDiagnostics : public std::enable_shared_from_this<AVPlayerItemDiagnostics> {
public:
    using SnapshotHandler = std::function<
        void(const std::optional<std::vector<ItemDiagnosticSnapshot::Access>>&,
             const std::optional<std::vector<ItemDiagnosticSnapshot::Error>>&, const std::vector<std::string>&,
             const std::optional<std::vector<std::shared_ptr<platform::AVPlayerItemTrack>>>&, ItemDiagnosticRequest)>;
    using RetiredHandler = std::function<void(const ItemLogCounters&, bool complete)>;

    AVPlayerItemDiagnostics(std::shared_ptr<platform::AVPlayerItem> item, std::shared_ptr<ItemDiagnosticReadPool> pool,
                            ItemDiagnosticRead read);

    bool active = true;
    bool retired = false;
    ItemDiagnosticRequest pending;
    std::size_t seenErrorCount = 0;
    ItemLogCounters counters;
    SnapshotHandler onSnapshot;
    RetiredHandler onRetired;
    const std::shared_ptr<ItemDiagnosticReadPool> pool;

    // Marks the object retired, drops its snapshot handler and asks for a final counters read whose
    // answer goes to `handler` (the final counters, and whether the read was complete).
    void retire(RetiredHandler handler);

private:
    friend class ItemDiagnosticReadPool;
    std::weak_ptr<platform::AVPlayerItem> item_;
    ItemDiagnosticRead read_;
};

class ItemDiagnosticReadPool : public std::enable_shared_from_this<ItemDiagnosticReadPool> {
public:
    static std::shared_ptr<ItemDiagnosticReadPool> make();
    ~ItemDiagnosticReadPool();

    // Queues the object's pending request (main executor); reads run one at a time on the pool's
    // queue and answer on the main executor.
    void submit(const std::shared_ptr<AVPlayerItemDiagnostics>& diagnostics);
    // Removes the object from the reads not started yet (main executor).
    void withdraw(const std::shared_ptr<AVPlayerItemDiagnostics>& diagnostics);

private:
    ItemDiagnosticReadPool();
    void startNext();
    std::unique_ptr<platform::DispatchQueue> queue_;
    std::deque<std::shared_ptr<AVPlayerItemDiagnostics>> waiting_;
    bool running_ = false;
};

}  // namespace halvex
