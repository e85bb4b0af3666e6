/*
 * Keeps a session's finished segments as files in a directory of their own, indexes them in memory
 * and hands them to readers as mapped data. adopt moves a finished file in, indexes it, evicts
 * what the window around the current target no longer covers and wakes the waiters; declareTarget
 * moves that window. One mutex guards the index and the counters, while file deletions and the
 * resident-set callback run after it is released. A file that disappears underneath costs only its
 * entry, and a deleted directory is made again at the next failed adoption. close wakes all
 * waiters and deletes the directory.
 */
#include "HalvexEngine/remux/produce/SegmentCache.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/remux/produce/SessionLiveMarker.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Dispatch/ClockedWait.h"
#include "Platform/Foundation/FileLocations.h"
#include "Platform/Foundation/UUID.h"

namespace halvex {
namespace {

constexpr EngineLogEmitter sessionLog{EngineLog::Category::session};

std::int64_t fileSizeOrZero(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

// The negated comparison also sends NaN to zero. The cap keeps the cast from overflowing: 1e9
// seconds are 1e18 nanoseconds, which still fits a signed 64-bit count, and infinity is capped as
// well.
platform::Clock::Duration secondsToDuration(double seconds) {
    if (!(seconds > 0)) return platform::Clock::Duration::zero();
    if (seconds > 1e9) seconds = 1e9;
    return std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

std::filesystem::path SegmentCache::defaultRoot() {
    auto root = platform::FileLocations::temporaryDirectory() / rootDirectoryName;
    platform::FileLocations::createPrivateDirectory(root);
    return root;
}

SegmentCache::SegmentCache(std::int64_t forwardWindow, std::int64_t backwardWindow, std::int64_t retentionBudgetBytes,
                           std::optional<std::filesystem::path> root, std::function<void()> onResidentSetChanged)
    : SegmentCache(forwardWindow, backwardWindow, retentionBudgetBytes, std::move(root),
                   std::move(onResidentSetChanged), platform::systemClock()) {}

SegmentCache::SegmentCache(std::int64_t forwardWindow, std::int64_t backwardWindow, std::int64_t retentionBudgetBytes,
                           std::optional<std::filesystem::path> root, std::function<void()> onResidentSetChanged,
                           platform::Clock& clock)
    : clock_(&clock),
      onResidentSetChanged_(std::move(onResidentSetChanged)),
      forwardWindow_(forwardWindow),
      backwardWindow_(backwardWindow),
      retentionBudgetBytes_(retentionBudgetBytes) {
    const auto name = platform::UUID().uuidString();
    std::filesystem::path rootDir;
    try {
        if (root) {
            rootDir = *root;
            platform::FileLocations::createPrivateDirectory(rootDir);
        } else {
            rootDir = defaultRoot();
        }
        // The path is recorded before the directory is made. If making it fails, the constructor
        // still completes, and a later adopt can try again through restoreSessionDirIfDeleted.
        sessionDir_ = rootDir / name;
        lockFD_ = makeMarkedSessionDirectory(sessionDir_);
    } catch (const std::exception& error) {
        const auto where = rootDir.empty() ? std::filesystem::path(rootDirectoryName) / name : rootDir / name;
        sessionLog("[SegmentCache] session dir create failed at " + where.string() + ": " + error.what());
        // Reached when a given root could not be created: the name is kept for the same later
        // attempt. When the default root fails, rootDir is empty, sessionDir_ stays empty, and
        // every adoption is refused.
        if (sessionDir_.empty() && !rootDir.empty()) sessionDir_ = rootDir / name;
    }
    if (sessionDir_.empty()) return;  // no safe root at all: nothing to sweep
    sweepStaleSessions(rootDir, name, clock_->now());
}

// Another process's sweep counts a session directory without a held marker as dead, and its probe
// takes the marker's lock for a moment: a directory made under its own name and marked afterwards
// could be removed in between, or find its marker locked. So it is made under a dot name, which the
// sweep of sessions does not read, marked there and renamed into place with the lock held, all under
// the root's making lock: a maker that dies before its rename leaves the dot directory behind, and
// the sweep takes it only while no maker holds that lock.
int SegmentCache::makeMarkedSessionDirectory(const std::filesystem::path& directory) {
    const auto pending = directory.parent_path() / ("." + directory.filename().string() + ".pending");
    // Lets go of the making lock on every way out, including a throw from the directory creation.
    // It is constructed before the pending directory exists and destroyed after the rename, so the
    // lock covers the whole time the dot name is visible.
    struct Making {
        int descriptor;
        ~Making() { SessionLiveMarker::release(descriptor); }
    } making{SessionLiveMarker::holdMaking(directory.parent_path())};
    platform::FileLocations::createPrivateDirectory(pending);
    // The descriptor belongs to the open file and not to its path, so it stays valid when the
    // directory around it is renamed.
    const int marker = SessionLiveMarker::open(pending);
    std::error_code ec;
    std::filesystem::rename(pending, directory, ec);
    if (ec) {
        SessionLiveMarker::release(marker);
        std::error_code ignored;
        std::filesystem::remove_all(pending, ignored);
        throw std::filesystem::filesystem_error("cannot move the session directory into place", pending, directory, ec);
    }
    return marker;
}

SegmentCache::~SegmentCache() {
    // Only the marker is released here. Without a close beforehand the files stay on disk, and the
    // directory is left for a later sweep to find unheld.
    SessionLiveMarker::release(lockFD_);
}

std::filesystem::path SegmentCache::segmentPath(std::int64_t segment) const {
    return sessionDir_ / ("seg-" + std::to_string(segment) + ".m4s");
}

// Needs mutex_ held. The counter lets Monitor::waitUntil tell a real broadcast from a spurious
// wake-up of the condition.
void SegmentCache::broadcastLocked() {
    ++broadcasts_;
    condition_.notify_all();
}

void SegmentCache::notifyResidentSetChanged() const {
    if (onResidentSetChanged_) onResidentSetChanged_();
}

void SegmentCache::deleteFiles(const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
}

// ---- adoption ----------------------------------------------------------------------------------

void SegmentCache::adopt(std::int64_t segment, const std::filesystem::path& stagingFile, std::int64_t bytes,
                         std::optional<VideoReach> videoReach) {
    // The file is moved without the mutex, so readers are not blocked by the disk; the index
    // learns of it only after the move has succeeded.
    const auto destination = segmentPath(segment);
    auto move = [&]() -> std::error_code {
        std::error_code ec;
        if (sessionDir_.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
        if (std::filesystem::exists(destination, ec)) {
            std::filesystem::remove(destination, ec);
            if (ec) return ec;
        }
        std::filesystem::rename(stagingFile, destination, ec);
        return ec;
    };
    auto firstError = move();
    bool moved = !firstError;
    // A second attempt is made only if the session directory was gone and could be made again.
    // After any other failure the staging file is discarded and the index keeps what it had for
    // this segment.
    if (!moved && restoreSessionDirIfDeleted()) moved = !move();
    if (!moved) {
        sessionLog("[SegmentCache] adopt failed seg-" + std::to_string(segment) + ": " + firstError.message());
        std::error_code ignored;
        std::filesystem::remove(stagingFile, ignored);
    }

    std::vector<std::filesystem::path> evicted;
    bool newlyResident = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // close may have run while the file was being moved, and its directory removal may have
        // passed already, so the file is deleted here.
        if (closed_) {
            lock.unlock();
            std::error_code ignored;
            if (moved) std::filesystem::remove(destination, ignored);
            return;
        }
        if (moved) {
            // A segment stored again replaces its old size instead of adding to it: with a total
            // of 2000, replacing 500 bytes by 700 gives 1500 and then 2200.
            if (auto old = entryBytes_.find(segment); old != entryBytes_.end()) totalBytes_ -= old->second;
            newlyResident = entries_.find(segment) == entries_.end();
            entries_[segment] = destination;
            entryBytes_[segment] = bytes;
            totalBytes_ += bytes;
            highestStoredIndex_ = std::max(highestStoredIndex_, segment);
            foldCounts_.erase(segment);
            if (videoReach) {
                videoReaches_[segment] = *videoReach;
            } else {
                // A replacement that comes without a reach must not inherit the one of the file it
                // replaced.
                videoReaches_.erase(segment);
            }
        }
        // Eviction and broadcast happen even after a failed move, so waiters look at the state
        // again. The segment just stored may itself be evicted when it lies below the window.
        evicted = evictOutsideWindowLocked();
        broadcastLocked();
    }
    deleteFiles(evicted);
    if (!evicted.empty() || newlyResident) notifyResidentSetChanged();
}

// Returns true only when the directory was missing and has been made again with a new marker,
// which tells adopt that another move is worth trying. A directory that still exists means the
// move failed for some other reason.
bool SegmentCache::restoreSessionDirIfDeleted() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return false;
    }
    std::error_code ec;
    if (sessionDir_.empty() || std::filesystem::exists(sessionDir_, ec)) return false;
    int reopened;
    try {
        reopened = makeMarkedSessionDirectory(sessionDir_);
    } catch (const std::exception& error) {
        sessionLog("[SegmentCache] session dir restore failed at " + sessionDir_.string() + ": " + error.what());
        return false;
    }
    int previous;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The new marker is installed before the previous one is released, and the release happens
        // outside the mutex. The previous descriptor refers to a file in the deleted directory.
        previous = lockFD_;
        lockFD_ = reopened;
    }
    SessionLiveMarker::release(previous);
    sessionLog("[SegmentCache] session dir was deleted underneath a live session; restored (HV#451)");
    return true;
}

// ---- eviction ----------------------------------------------------------------------------------

std::vector<std::filesystem::path> SegmentCache::evictOutsideWindowLocked() {
    // Needs mutex_ held; the caller deletes the returned files after unlocking. With target 20, 3
    // segments backward, 5 forward and 28 the highest stored, the window is 17 to 28. Reaching up
    // to the highest stored index keeps a backward seek from evicting what was already produced
    // ahead.
    const std::int64_t low = currentTargetIndex_ - backwardWindow_;
    const std::int64_t high = std::max(currentTargetIndex_ + forwardWindow_, highestStoredIndex_);
    auto inWindow = [&](std::int64_t index) { return index >= low && index <= high; };
    auto recordedBytes = [&](std::int64_t index) -> std::int64_t {
        auto it = entryBytes_.find(index);
        return it == entryBytes_.end() ? 0 : it->second;
    };

    std::vector<std::int64_t> removals;
    // Without a budget everything outside the window goes.
    if (retentionBudgetBytes_ < 1) {
        for (const auto& [index, file] : entries_) {
            if (!inWindow(index)) removals.push_back(index);
        }
    } else {
        // Segments in the window are counted first and kept even if they alone exceed the budget.
        // Whatever room is left goes to the others, the nearest to the target first.
        std::int64_t running = 0;
        std::vector<std::pair<std::int64_t, std::int64_t>> candidates;  // (index, bytes)
        for (const auto& [index, file] : entries_) {
            if (inWindow(index)) {
                running += recordedBytes(index);
            } else {
                candidates.emplace_back(index, recordedBytes(index));
            }
        }
        // entries_ is walked in index order and the sort is stable, so of two segments equally far
        // from the target the lower one is considered first.
        std::stable_sort(candidates.begin(), candidates.end(), [&](const auto& a, const auto& b) {
            return std::llabs(a.first - currentTargetIndex_) < std::llabs(b.first - currentTargetIndex_);
        });
        for (const auto& [index, size] : candidates) {
            // One that does not fit does not end the walk. With a budget of 100, 60 used by the
            // window and candidates of 30, 20 and 10, the 30 is kept, the 20 removed and the 10
            // kept, for exactly 100.
            if (running + size <= retentionBudgetBytes_) {
                running += size;
            } else {
                removals.push_back(index);
            }
        }
    }

    std::vector<std::filesystem::path> files;
    for (auto index : removals) {
        auto entry = entries_.find(index);
        auto size = entryBytes_.find(index);
        totalBytes_ -= size != entryBytes_.end() ? size->second : fileSizeOrZero(entry->second);
        if (size != entryBytes_.end()) entryBytes_.erase(size);
        files.push_back(entry->second);
        entries_.erase(entry);
        videoReaches_.erase(index);
    }
    return files;
}

void SegmentCache::declareTarget(std::int64_t target) {
    std::vector<std::filesystem::path> evicted;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto front = fetchFront_;
        // The floor and front describe one continuous run of fetches. With the front at 10 and 3
        // segments backward, targets 7 to 11 continue the run: 8 leaves the front at 10 and 11
        // moves it on. A target of 6 or 12 is a jump and starts a new run at itself.
        if (target > front + 1 || target < front - backwardWindow_) {
            fetchFloor_ = target;
            fetchFront_ = target;
        } else {
            fetchFront_ = std::max(front, target);
        }
        // The fetch run is updated before this return, because a repeated target can still belong
        // to it; the window has not moved, so there is nothing to evict.
        if (target == currentTargetIndex_) return;
        currentTargetIndex_ = target;
        evicted = evictOutsideWindowLocked();
        broadcastLocked();
    }
    deleteFiles(evicted);
    if (!evicted.empty()) notifyResidentSetChanged();
}

void SegmentCache::evictBelow(std::int64_t bound) {
    std::vector<std::filesystem::path> evicted;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Ignores window and budget. The entries are in index order, so the loop can stop at the
        // first one that is not below the bound; the bound itself stays.
        for (auto it = entries_.begin(); it != entries_.end() && it->first < bound;) {
            auto size = entryBytes_.find(it->first);
            totalBytes_ -= size != entryBytes_.end() ? size->second : fileSizeOrZero(it->second);
            if (size != entryBytes_.end()) entryBytes_.erase(size);
            evicted.push_back(it->second);
            it = entries_.erase(it);
        }
    }
    deleteFiles(evicted);
    if (!evicted.empty()) notifyResidentSetChanged();
}

// ---- reading -----------------------------------------------------------------------------------

std::optional<SegmentData> SegmentCache::mappedRead(std::int64_t segment, const std::filesystem::path& file) {
    // Runs without the mutex, so the file may be evicted between the lookup and the mapping. A
    // failed read also drops the entry, otherwise the index would go on reporting a segment that
    // cannot be read.
    std::string error;
    auto data = SegmentData::mapFile(file, error);
    if (!data) {
        sessionLog("[SegmentCache] mmap read failed " + file.filename().string() + ": " + error);
        dropVanishedEntry(segment, file);
    }
    return data;
}

void SegmentCache::dropVanishedEntry(std::int64_t segment, const std::filesystem::path& file) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto entry = entries_.find(segment);
        // Another thread may have removed the entry since the caller looked it up; then there is
        // nothing left to account for.
        if (entry == entries_.end() || entry->second != file) return;
        entries_.erase(entry);
        if (auto size = entryBytes_.find(segment); size != entryBytes_.end()) {
            totalBytes_ -= size->second;
            entryBytes_.erase(size);
        }
        videoReaches_.erase(segment);
        broadcastLocked();
    }
    sessionLog("[SegmentCache] seg-" + std::to_string(segment) + " vanished from disk; entry dropped (HV#451)");
}

std::optional<SegmentData> SegmentCache::waitForSegment(std::int64_t segment, double timeoutSeconds) {
    std::optional<std::filesystem::path> file;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Copies the path while the mutex is held, so the mapping can happen after unlocking. It
        // is also called from the wait's condition, which is how a segment that arrives during the
        // wait gets into `file`.
        auto find = [&] {
            auto entry = entries_.find(segment);
            if (entry != entries_.end()) file = entry->second;
            return file.has_value();
        };
        if (!find()) {
            // This comes after the first lookup on purpose: a failed production ends the waiting
            // for new segments, but those already stored can still be read.
            if (closed_ || productionFailed_) return std::nullopt;
            platform::waitFor(condition_, lock, *clock_, secondsToDuration(timeoutSeconds),
                              [&] { return closed_ || find() || productionFailed_; });
        }
    }
    if (!file) return std::nullopt;
    return mappedRead(segment, *file);
}

std::optional<SegmentData> SegmentCache::residentData(std::int64_t segment) {
    auto file = fileURL(segment);
    if (!file) return std::nullopt;
    return mappedRead(segment, *file);
}

std::optional<std::filesystem::path> SegmentCache::fileURL(std::int64_t segment) {
    std::filesystem::path file;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto entry = entries_.find(segment);
        if (entry == entries_.end()) return std::nullopt;
        file = entry->second;
    }
    std::error_code ec;
    // Checked outside the mutex, so the path is a snapshot: a later eviction can delete the file
    // while the caller still holds its name.
    if (std::filesystem::exists(file, ec)) return file;
    dropVanishedEntry(segment, file);
    return std::nullopt;
}

// ---- init segments -----------------------------------------------------------------------------

void SegmentCache::storeInitSegment(SegmentData data) {
    std::lock_guard<std::mutex> lock(mutex_);
    initSegment_ = std::move(data);
    broadcastLocked();
}

void SegmentCache::storeInitSegment(SegmentData data, std::int64_t fromSegment) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto same = std::find_if(initVersions_.begin(), initVersions_.end(),
                             [&](const InitVersion& v) { return v.fromSegment == fromSegment; });
    // Storing again for the same first segment replaces the data but keeps the version number
    // already given out for it.
    if (same != initVersions_.end()) {
        same->data = std::move(data);
    } else {
        // Versions are numbered in order of arrival and sorted by first segment. Storing for
        // segments 0, 40 and then 20 gives them versions 1, 2 and 3, in the order 1, 3, 2.
        std::int64_t largest = 0;
        for (const auto& v : initVersions_) largest = std::max(largest, v.versionID);
        initVersions_.push_back({largest + 1, fromSegment, std::move(data)});
        std::stable_sort(initVersions_.begin(), initVersions_.end(),
                         [](const InitVersion& a, const InitVersion& b) { return a.fromSegment < b.fromSegment; });
    }
    broadcastLocked();
}

std::int64_t SegmentCache::initVersion(std::int64_t forSegment) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::int64_t version = 0;
    for (const auto& v : initVersions_) {
        // Relies on that sorting: the last version starting at or before the segment applies. With
        // versions starting at 0, 20 and 40, segment 25 gets the one from 20. A segment before the
        // first start gets 0, which initSegmentData answers with the unversioned init segment.
        if (v.fromSegment > forSegment) break;
        version = v.versionID;
    }
    return version;
}

std::optional<SegmentData> SegmentCache::initSegmentData(std::int64_t version) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (version == 0) return initSegment_;
    for (const auto& v : initVersions_) {
        if (v.versionID == version) return v.data;
    }
    return std::nullopt;
}

std::optional<SegmentData> SegmentCache::waitForInitSegment(double timeoutSeconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (initSegment_ || closed_) return initSegment_;
    platform::waitFor(condition_, lock, *clock_, secondsToDuration(timeoutSeconds),
                      [&] { return closed_ || initSegment_.has_value(); });
    // close clears the init segment before it broadcasts, so this one return serves arrival,
    // timeout and closing.
    return initSegment_;
}

// ---- figures -----------------------------------------------------------------------------------

void SegmentCache::noteFolded(std::int64_t from, std::int64_t to) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The upper end is exclusive: from 4 to 7 counts segments 4, 5 and 6. Resident ones are
    // skipped, and adopt clears a segment's count once it is stored.
    for (auto index = from; index < to; ++index) {
        if (entries_.find(index) == entries_.end()) ++foldCounts_[index];
    }
}

std::int64_t SegmentCache::foldCount(std::int64_t segment) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = foldCounts_.find(segment);
    return it == foldCounts_.end() ? 0 : it->second;
}

std::optional<SegmentCache::VideoReach> SegmentCache::videoReach(std::int64_t segment) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A reach is reported only while its segment is resident, so a value remaining from a removed
    // segment is not returned.
    if (entries_.find(segment) == entries_.end()) return std::nullopt;
    auto it = videoReaches_.find(segment);
    if (it == videoReaches_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::pair<std::int64_t, std::int64_t>> SegmentCache::residentRanges() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    for (const auto& [index, file] : entries_) {
        // Both ends are inclusive: resident segments 3, 4, 5 and 9 give (3, 5) and (9, 9).
        if (!ranges.empty() && ranges.back().second + 1 == index) {
            ranges.back().second = index;
        } else {
            ranges.emplace_back(index, index);
        }
    }
    return ranges;
}

// Needs mutex_ held. With 3, 4 and 5 resident, asking from 3 gives 5. If the segment asked for is
// missing, the result is the index just before it, which callers must read as an empty run.
std::int64_t SegmentCache::contiguousEndLocked(std::int64_t segment) const {
    auto index = segment;
    while (entries_.find(index) != entries_.end()) ++index;
    return index - 1;
}

// Walks the other way: with 3, 4 and 5 resident, 5 gives 3. A missing segment gives the index just
// after it.
std::int64_t SegmentCache::contiguousStart(std::int64_t segment) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto index = segment;
    while (entries_.find(index) != entries_.end()) --index;
    return index + 1;
}

std::optional<std::int64_t> SegmentCache::averageSegmentBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.empty() || totalBytes_ <= 0) return std::nullopt;
    return totalBytes_ / static_cast<std::int64_t>(entries_.size());
}

std::int64_t SegmentCache::entryCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::int64_t>(entries_.size());
}

std::int64_t SegmentCache::measureDiskBytes() const {
    std::vector<std::filesystem::path> files;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Paths are copied so that the sizes are read from disk without the mutex; a file deleted
        // in between counts as zero.
        for (const auto& [index, file] : entries_) files.push_back(file);
    }
    std::int64_t total = 0;
    for (const auto& file : files) total += fileSizeOrZero(file);
    return total;
}

// ---- lifecycle ---------------------------------------------------------------------------------

void SegmentCache::markProductionFailed() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (productionFailed_) return;
    // Nothing in the cache resets this flag, so from here on waitForSegment returns at once for a
    // segment that is not stored.
    productionFailed_ = true;
    broadcastLocked();
}

bool SegmentCache::productionFailed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return productionFailed_;
}

void SegmentCache::close() {
    bool hadEntries;
    int marker;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return;
        // The flag is set and the index emptied in one locked step, before the broadcast, so a
        // woken waiter sees the closed state and an adoption still moving its file knows to delete
        // it.
        closed_ = true;
        hadEntries = !entries_.empty();
        entries_.clear();
        entryBytes_.clear();
        videoReaches_.clear();
        initSegment_.reset();
        initVersions_.clear();
        totalBytes_ = 0;
        highestStoredIndex_ = -1;
        broadcastLocked();
        marker = lockFD_;
        // Taking the descriptor out leaves the destructor nothing to release a second time.
        lockFD_ = -1;
    }
    SessionLiveMarker::release(marker);
    if (!sessionDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(sessionDir_, ignored);
    }
    if (hadEntries) notifyResidentSetChanged();
}

// ---- monitor -----------------------------------------------------------------------------------

SegmentCache::Monitor::Monitor(SegmentCache& cache) : cache_(cache), lock_(cache.mutex_) {}

// These accessors take no lock because the Monitor's constructor locked the cache's mutex and
// keeps it. While a Monitor lives, its thread must not call the cache's own locking methods, since
// the mutex is not recursive.
std::int64_t SegmentCache::Monitor::currentTargetIndex() const { return cache_.currentTargetIndex_; }
std::int64_t SegmentCache::Monitor::fetchFloor() const { return cache_.fetchFloor_; }
std::int64_t SegmentCache::Monitor::fetchFront() const { return cache_.fetchFront_; }
std::int64_t SegmentCache::Monitor::highestStoredIndex() const { return cache_.highestStoredIndex_; }
// Until the next adoption raises it again, eviction reaches only the forward window ahead of the
// target, so stored segments beyond that count as outside.
void SegmentCache::Monitor::resetHighestStoredIndex() { cache_.highestStoredIndex_ = -1; }
bool SegmentCache::Monitor::closed() const { return cache_.closed_; }
bool SegmentCache::Monitor::productionFailed() const { return cache_.productionFailed_; }

std::optional<std::int64_t> SegmentCache::Monitor::lowestEntryIndex() const {
    if (cache_.entries_.empty()) return std::nullopt;
    return cache_.entries_.begin()->first;
}

std::optional<std::int64_t> SegmentCache::Monitor::highestEntryIndex() const {
    if (cache_.entries_.empty()) return std::nullopt;
    return cache_.entries_.rbegin()->first;
}

std::int64_t SegmentCache::Monitor::contiguousEnd(std::int64_t segment) const {
    return cache_.contiguousEndLocked(segment);
}

std::int64_t SegmentCache::Monitor::forwardResidentBytes() const {
    std::int64_t total = 0;
    // The target itself is included and gaps do not end the sum: with target 20 and segments 19,
    // 20 and 22 resident, the sizes of 20 and 22 are added.
    for (auto it = cache_.entryBytes_.lower_bound(cache_.currentTargetIndex_); it != cache_.entryBytes_.end(); ++it) {
        total += it->second;
    }
    return total;
}

void SegmentCache::Monitor::broadcast() { cache_.broadcastLocked(); }

bool SegmentCache::Monitor::waitUntil(platform::Clock::Duration deadline) {
    // Read while the mutex is held, so no broadcast can slip in before the wait starts, and
    // earlier ones do not count. The wait gives up the mutex meanwhile, so values read before it
    // must be read again.
    const auto seen = cache_.broadcasts_;
    return platform::waitUntil(cache_.condition_, lock_, *cache_.clock_, deadline,
                               [&] { return cache_.broadcasts_ != seen; });
}

bool SegmentCache::Monitor::waitFor(double seconds) {
    return waitUntil(cache_.clock_->deadlineAfter(secondsToDuration(seconds)));
}

}  // namespace halvex
