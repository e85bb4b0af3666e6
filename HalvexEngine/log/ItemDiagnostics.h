#pragma once
// Per-item diagnostics of the system player: the item's access and error logs are never read on the
// main thread. Each item has an AVPlayerItemDiagnostics that its host (the native host, the
// system-player audio host) asks for a read (the access log, the error log, or the full failure dump); the shared ItemDiagnosticReadPool runs at
// most two reads at a time in the process, each on a new thread of its own, live items before the
// final-counter reads of retired ones, and hands each snapshot back on the main executor.
//
// AVPlayerItemDiagnostics and the pool are used on the main executor only; the read function runs
// on its read thread and touches only the item it is given.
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

// What a read is asked for: access log 1, error log 2, failure dumps 4, the final counters of a
// retired item 8 (its access log).
struct ItemDiagnosticRequest {
    int rawValue = 0;
    static constexpr int accessLog = 1;
    static constexpr int errorLog = 2;
    static constexpr int failure = 4;
    static constexpr int finalCounters = 8;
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

// The sum of the values that are known (not negative); nothing when none is.
std::optional<std::int64_t> sumOfKnownValues(const std::vector<std::int64_t>& values);

// An item's byte and dropped-frame counts from its access log; absent until an event reported a
// known value.
struct ItemLogCounters {
    std::optional<std::int64_t> transferredBytes;
    std::optional<std::int64_t> droppedFrames;
    ItemLogCounters() = default;
    explicit ItemLogCounters(const std::optional<std::vector<ItemDiagnosticSnapshot::Access>>& access);
    // Raises each figure present in `other` (high-water marks: figures never go down).
    void raise(const ItemLogCounters& other);
    bool operator==(const ItemLogCounters&) const = default;
};

// Reads an item's logs for a request; called on the pool's queue.
using ItemDiagnosticRead =
    std::function<ItemDiagnosticSnapshot(const std::shared_ptr<platform::AVPlayerItem>&, ItemDiagnosticRequest)>;
// The read every host uses unless the facade gives another: the logs as the item holds them, and for
// the failure request the item's state lines and its tracks.
ItemDiagnosticSnapshot readItemDiagnostics(const std::shared_ptr<platform::AVPlayerItem>& item,
                                           ItemDiagnosticRequest request);
// What a failed item's read adds to the host's log, one line each: "item.presentationSize=(w, h)",
// "item.seekableTimeRanges.count=n", "item.loadedTimeRanges.count=n", "item.canPlayFastForward=b
// canPlayFastReverse=b canStepForward=b", "item.duration=<%.2f seconds, or indef>" and
// "item.appliesPerFrameHDRDisplayMetadata=b".
std::vector<std::string> itemStateLines(const platform::AVPlayerItem& item);
// A size as the system writes one: "(1920.0, 1080.0)".
std::string sizeText(const platform::CGSize& size);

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
    bool inFlight = false;
    ItemDiagnosticRequest pending;
    std::size_t seenErrorCount = 0;
    std::size_t seenAccessEntries = 0;
    int accessLogCount = 0;  // access entries handed to the owner; at most five over the item's life
    ItemLogCounters counters;
    SnapshotHandler onSnapshot;
    RetiredHandler onRetired;
    const std::shared_ptr<ItemDiagnosticReadPool> pool;

    // Marks the object retired, drops its snapshot handler and asks for a final counters read whose
    // answer goes to `handler` (the final counters, and whether the read was complete).
    void retire(RetiredHandler handler);
    // The access entries the owner has not been given yet, at most five over the object's life;
    // entries cut off by the cap are never offered again.
    std::vector<ItemDiagnosticSnapshot::Access> newAccessEntries(
        const std::optional<std::vector<ItemDiagnosticSnapshot::Access>>& access);

private:
    friend class ItemDiagnosticReadPool;
    std::weak_ptr<platform::AVPlayerItem> item_;
    ItemDiagnosticRead read_;
};

class ItemDiagnosticReadPool : public std::enable_shared_from_this<ItemDiagnosticReadPool> {
public:
    static std::shared_ptr<ItemDiagnosticReadPool> make();
    ~ItemDiagnosticReadPool();

    static constexpr int maxRunning = 2;
    // Every read runs on a thread of its own of this name (the kernel keeps its first 15 bytes; the
    // full name stays with the thread for the logs).
    static constexpr const char* readThreadName = "com.halvexengine.avfoundation.read";

    // Queues the object for a read of its pending bits (main executor): live objects before retired
    // ones; of the retired objects waiting only the newest stays, the older ones finish at once with
    // the counters they have.
    void submit(const std::shared_ptr<AVPlayerItemDiagnostics>& diagnostics);
    // Removes the object from the reads not started yet (main executor).
    void withdraw(const std::shared_ptr<AVPlayerItemDiagnostics>& diagnostics);
    int runningCount() const { return runningCount_; }
    std::size_t waitingCount() const { return waiting_.size(); }

private:
    ItemDiagnosticReadPool() = default;
    void pump();
    void read(const std::shared_ptr<AVPlayerItemDiagnostics>& diagnostics, ItemDiagnosticRequest request);
    void apply(const std::shared_ptr<AVPlayerItemDiagnostics>& diagnostics, const ItemDiagnosticSnapshot& snapshot,
               ItemDiagnosticRequest request);
    std::deque<std::shared_ptr<AVPlayerItemDiagnostics>> waiting_;
    int runningCount_ = 0;
};

}  // namespace halvex
