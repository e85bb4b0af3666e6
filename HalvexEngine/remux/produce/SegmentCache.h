#pragma once
// The store between the remux producer and everything that serves or inspects segments: one per
// remux session, shared by the session, producer, provider and diagnostics (std::shared_ptr), made
// when the session starts and closed when it stops.
//
// It owns one session directory under the segment root (per user, 0700: the engine's temporary
// directory + "halvex-segments") holding the live marker "session.lock" (an flock held for the life
// of the session) and the finished media segments "seg-<n>.m4s", which the producer hands over as
// staging files of the segment muxer and the cache renames into place. Init segments (the base one
// and versioned ones taking effect from a given segment) live in memory. The provider declares the
// segment the player asks for next; the cache evicts outside a window around that target and within
// a byte budget. A new cache sweeps directories of sessions that no longer run.
//
// Thread-safe: every field is guarded by one monitor (a mutex and a condition), on which the
// producer's pacing park, the provider's waits and the session's stop meet. Each change that can
// unblock a waiter broadcasts. File moves and deletions, segment reads, size measurement and the
// onResidentSetChanged call happen outside the monitor; the callback runs on the thread whose
// operation changed the resident set (for adopt: the pump thread). Timed waits measure their
// deadlines on the cache's Clock.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HalvexEngine/remux/produce/SegmentData.h"
#include "Platform/Concurrency/Clock.h"

namespace halvex {

class SegmentCache {
public:
    // Where video decoding can start in a resident segment.
    struct VideoReach {
        enum class Kind { syncAt, none };
        Kind kind = Kind::none;
        double offsetSeconds = 0;  // syncAt: the first video sync sample lies this far after the start

        static VideoReach syncAt(double offsetSeconds) { return {Kind::syncAt, offsetSeconds}; }
        static VideoReach none() { return {Kind::none, 0}; }
        bool operator==(const VideoReach& other) const {
            return kind == other.kind && (kind == Kind::none || offsetSeconds == other.offsetSeconds);
        }
    };

    struct InitVersion {
        std::int64_t versionID = 0;
        std::int64_t fromSegment = 0;
        SegmentData data;
    };

    static constexpr const char* rootDirectoryName = "halvex-segments";
    static constexpr double staleSessionSeconds = 3600;

    // Creates the session directory (root + a fresh upper-case UUID; root: `root`, else
    // defaultRoot()), which appears under that name with its live marker already held, then sweeps
    // stale sessions under the root. Never throws: a directory that cannot be made is logged and the
    // cache goes on (adoption then tries to restore it). `retentionBudgetBytes` below 1 lets the
    // windows alone decide.
    SegmentCache(std::int64_t forwardWindow, std::int64_t backwardWindow, std::int64_t retentionBudgetBytes,
                 std::optional<std::filesystem::path> root = std::nullopt,
                 std::function<void()> onResidentSetChanged = {});
    SegmentCache(std::int64_t forwardWindow, std::int64_t backwardWindow, std::int64_t retentionBudgetBytes,
                 std::optional<std::filesystem::path> root, std::function<void()> onResidentSetChanged,
                 platform::Clock& clock);
    // Closes the live marker if close() did not; the directory stays for a later sweep.
    ~SegmentCache();
    SegmentCache(const SegmentCache&) = delete;
    SegmentCache& operator=(const SegmentCache&) = delete;

    // The per-user segment root (FileLocations' temporary directory + "halvex-segments"), created
    // 0700. Throws std::filesystem::filesystem_error when no safe temporary directory exists.
    static std::filesystem::path defaultRoot();

    const std::filesystem::path& sessionDirectory() const { return sessionDir_; }
    platform::Clock& clock() const { return *clock_; }

    // Moves the staging file to "seg-<n>.m4s" and makes n resident with `bytes` and `videoReach`;
    // evicts; broadcasts; calls onResidentSetChanged when a file was evicted or n is newly resident.
    // After close() nothing becomes resident and no file stays behind.
    void adopt(std::int64_t segment, const std::filesystem::path& stagingFile, std::int64_t bytes,
               std::optional<VideoReach> videoReach);

    void storeInitSegment(SegmentData data);                           // the base one; broadcast
    void storeInitSegment(SegmentData data, std::int64_t fromSegment);  // versioned; broadcast
    // The version governing a segment (0: the base one).
    std::int64_t initVersion(std::int64_t forSegment) const;
    // 0: the base one (possibly absent); else that version's data, absent when there is none.
    std::optional<SegmentData> initSegmentData(std::int64_t version) const;
    // Blocks until the base init segment exists, the deadline passes or the cache closes.
    std::optional<SegmentData> waitForInitSegment(double timeoutSeconds);

    // Records the consumer's target, adjusting the forward fetch run; a new target evicts and
    // broadcasts, the current one changes nothing else.
    void declareTarget(std::int64_t target);
    // Blocks until the segment is resident (then maps it), the deadline passes, the cache closes or
    // production has failed (markProductionFailed).
    std::optional<SegmentData> waitForSegment(std::int64_t segment, double timeoutSeconds);
    std::optional<SegmentData> residentData(std::int64_t segment);
    // The segment's file after checking that it still exists (a vanished file drops the entry).
    std::optional<std::filesystem::path> fileURL(std::int64_t segment);
    // Drops every resident segment below `bound` (the live window's trim).
    void evictBelow(std::int64_t bound);

    // Counts one fold for every non-resident index in [from, to).
    void noteFolded(std::int64_t from, std::int64_t to);
    std::int64_t foldCount(std::int64_t segment) const;
    std::optional<VideoReach> videoReach(std::int64_t segment) const;

    // Runs of consecutive resident indexes as closed ranges (first, last), ascending.
    std::vector<std::pair<std::int64_t, std::int64_t>> residentRanges() const;
    // First index of the resident run ending at `segment` (segment + 1 when it is not resident).
    std::int64_t contiguousStart(std::int64_t segment) const;
    // Total bytes / entries (integer division); nothing without entries or bytes.
    std::optional<std::int64_t> averageSegmentBytes() const;
    std::int64_t entryCount() const;
    // The sum of the entries' on-disk sizes.
    std::int64_t measureDiskBytes() const;

    // The session failed: no segment is on its way any more. Every wait for a segment that is not
    // resident ends at once, the waits under way included, and so does every later one; what is
    // resident stays and is still handed out (a film that fails near its end plays what it has).
    // The init segment's wait is not affected. Broadcasts; later calls change nothing.
    void markProductionFailed();
    bool productionFailed() const;

    // Ends the session: empties the cache, wakes every waiter, drops the live marker, removes the
    // directory; calls onResidentSetChanged when anything was resident. Once only.
    void close();

    // The monitor held for several consistent reads, and waits for the next broadcast:
    //
    //     SegmentCache::Monitor monitor(*cache);
    //     while (monitor.forwardResidentBytes() > budget && !monitor.closed()) monitor.waitFor(0.5);
    class Monitor {
    public:
        explicit Monitor(SegmentCache& cache);
        Monitor(const Monitor&) = delete;
        Monitor& operator=(const Monitor&) = delete;

        std::int64_t currentTargetIndex() const;
        std::int64_t fetchFloor() const;
        std::int64_t fetchFront() const;
        std::int64_t highestStoredIndex() const;
        // The provider's reset while it re-anchors the producer (the only write from outside).
        void resetHighestStoredIndex();
        std::optional<std::int64_t> lowestEntryIndex() const;
        std::optional<std::int64_t> highestEntryIndex() const;
        bool closed() const;
        bool productionFailed() const;
        // Last index of the resident run starting at `segment` (segment - 1 when not resident).
        std::int64_t contiguousEnd(std::int64_t segment) const;
        // Bytes resident at or above the current target.
        std::int64_t forwardResidentBytes() const;
        // Wakes every waiter on the monitor (a producer's stop request reaches its pacing park at once).
        void broadcast();

        // Releases the monitor until the next broadcast or the deadline (the cache clock's continuous
        // time), then holds it again. True when a broadcast came first.
        bool waitUntil(platform::Clock::Duration deadline);
        bool waitFor(double seconds);

    private:
        SegmentCache& cache_;
        std::unique_lock<std::mutex> lock_;
    };

private:
    std::vector<std::filesystem::path> evictOutsideWindowLocked();
    std::optional<SegmentData> mappedRead(std::int64_t segment, const std::filesystem::path& file);
    void dropVanishedEntry(std::int64_t segment, const std::filesystem::path& file);
    bool restoreSessionDirIfDeleted();
    // Makes `directory` (0700) already holding its live marker; returns the marker's descriptor (-1
    // when only the marker failed). Throws std::filesystem::filesystem_error when no directory is made.
    static int makeMarkedSessionDirectory(const std::filesystem::path& directory);
    void broadcastLocked();
    void notifyResidentSetChanged() const;
    std::int64_t contiguousEndLocked(std::int64_t segment) const;
    std::filesystem::path segmentPath(std::int64_t segment) const;
    static void deleteFiles(const std::vector<std::filesystem::path>& files);
    static void sweepStaleSessions(const std::filesystem::path& root, const std::string& keeping,
                                   std::chrono::system_clock::time_point now);

    platform::Clock* clock_;
    mutable std::mutex mutex_;
    mutable std::condition_variable condition_;
    std::uint64_t broadcasts_ = 0;
    std::function<void()> onResidentSetChanged_;
    const std::int64_t forwardWindow_;
    const std::int64_t backwardWindow_;
    const std::int64_t retentionBudgetBytes_;
    std::map<std::int64_t, std::filesystem::path> entries_;
    std::map<std::int64_t, std::int64_t> entryBytes_;
    std::optional<SegmentData> initSegment_;
    std::vector<InitVersion> initVersions_;  // sorted by fromSegment
    bool closed_ = false;
    bool productionFailed_ = false;
    std::int64_t currentTargetIndex_ = -1;
    std::int64_t fetchFloor_ = -1;
    std::int64_t fetchFront_ = -1;
    std::filesystem::path sessionDir_;
    int lockFD_ = -1;
    std::int64_t totalBytes_ = 0;
    std::int64_t highestStoredIndex_ = -1;
    std::map<std::int64_t, std::int64_t> foldCounts_;
    std::map<std::int64_t, VideoReach> videoReaches_;
};

}  // namespace halvex
