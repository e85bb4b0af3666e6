// Read-ahead, eviction on a jump, the warm-up of a prepared stream and the buffered ranges of the
// timeline.
#include <poll.h>

#include <algorithm>

#include "Platform/Concurrency/ThreadPool.h"
#include "VarnuIOS/player/EmbyLocalPlaybackCache.h"
#include "VarnuIOS/player/private/CacheParts.h"

namespace varnu {

using platform::Task;

namespace {

// Whether the client of a gateway connection has closed or reset its end. Such a reader is gone
// although its thread may not have noticed yet (it can be waiting for a block): the engine drops
// its connection before it asks at the new place when it seeks.
bool hasHungUp(int socket) {
    if (socket < 0) return false;
    pollfd p{socket, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

std::int64_t EmbyLocalPlaybackCache::noteRequestedBlock(std::int64_t b, const std::shared_ptr<CacheEntry>& entry) {
    return noteRequest(b, entry, std::nullopt).generation;
}

// The engine reads one stream through several connections at once (its main reader, a probe, a
// side reader of subtitles, a candidate engine during a switch). A request that starts far from
// the block last asked for is a seek only when no other reader is reading there: while the
// reader that set that block still has its body under way, the request reads beside it, so it
// neither ends that reader's read-ahead nor deletes the blocks that reader is about to read.
EmbyLocalPlaybackCache::RequestNote EmbyLocalPlaybackCache::noteRequest(std::int64_t b,
                                                                        const std::shared_ptr<CacheEntry>& entry,
                                                                        std::optional<std::uint64_t> reader) {
    platform::TaskHandle<void> stopped;
    bool jump = false;
    RequestNote note;
    {
        std::lock_guard lock(stateLock_);
        const bool leadReading = entry->leadReader && entry->leadReader != reader &&
                                 isReadingLocked(entry->cacheKey, *entry->leadReader);
        const bool far = entry->lastRequestedBlock && std::llabs(b - *entry->lastRequestedBlock) >= 3;
        if (far && leadReading) {
            note.leads = false;
        } else {
            if (far) {
                ++entry->generation;
                stopped = std::exchange(entry->prefetchTask, {});
                jump = true;
            }
            entry->lastRequestedBlock = b;
            if (!leadReading) {
                entry->leadReader = reader;
                entry->leadPassedThrough = std::nullopt;
            }
        }
        note.generation = entry->generation;
    }
    stopped.cancel();
    if (jump) evictBlocks(entry, b - 2);
    return note;
}

std::uint64_t EmbyLocalPlaybackCache::beginReader(const std::string& cacheKey, std::int64_t block, int socket) {
    std::lock_guard lock(stateLock_);
    const auto id = nextReaderID_++;
    readers_[cacheKey][id] = Reader{block, socket};
    return id;
}

void EmbyLocalPlaybackCache::moveReader(const std::shared_ptr<CacheEntry>& entry, std::uint64_t reader,
                                        std::int64_t block) {
    std::lock_guard lock(stateLock_);
    if (auto stream = readers_.find(entry->cacheKey); stream != readers_.end()) {
        if (auto found = stream->second.find(reader); found != stream->second.end()) found->second.block = block;
    }
    if (entry->leadReader == reader) entry->leadPassedThrough = block - 1;
}

// When the reader the read-ahead runs for has taken its whole range (the engine's probe of the
// end of a file, which its main reader's first request comes beside), the newest reader still
// reading takes its place as its own request would have alone: the read-ahead follows it from
// the block it is in (a new generation when that is far), without deleting anything, as this is
// no seek. A reader that hung up keeps its place: the engine's reader drops its connection
// whenever it is far enough ahead and asks again where it stopped.
void EmbyLocalPlaybackCache::endReader(const std::shared_ptr<CacheEntry>& entry, std::uint64_t reader, bool completed) {
    platform::TaskHandle<void> stopped;
    std::optional<std::int64_t> from;
    std::int64_t generation = 0;
    {
        std::lock_guard lock(stateLock_);
        auto stream = readers_.find(entry->cacheKey);
        if (stream == readers_.end()) return;
        stream->second.erase(reader);
        if (completed && entry->leadReader == reader) {
            for (auto next = stream->second.rbegin(); next != stream->second.rend(); ++next) {
                if (!isReadingLocked(entry->cacheKey, next->first)) continue;
                const auto block = next->second.block;
                if (entry->lastRequestedBlock && std::llabs(block - *entry->lastRequestedBlock) >= 3) {
                    ++entry->generation;
                    stopped = std::exchange(entry->prefetchTask, {});
                }
                entry->lastRequestedBlock = block;
                entry->leadReader = next->first;
                entry->leadPassedThrough = std::nullopt;
                generation = entry->generation;
                from = block;
                break;
            }
        }
        if (stream->second.empty()) readers_.erase(stream);
    }
    stopped.cancel();
    if (from) startReadAhead(entry, generation, *from, std::nullopt);
}

bool EmbyLocalPlaybackCache::isReadingAhead(const std::string& cacheKey) const {
    std::lock_guard lock(stateLock_);
    auto it = entries_.find(cacheKey);
    return it != entries_.end() && it->second->prefetchTask;
}

bool EmbyLocalPlaybackCache::isReadingLocked(const std::string& cacheKey, std::uint64_t reader) const {
    auto stream = readers_.find(cacheKey);
    if (stream == readers_.end()) return false;
    auto found = stream->second.find(reader);
    // The socket stays open while its reader is listed: the connection closes it only after the
    // body has ended its reading.
    return found != stream->second.end() && !hasHungUp(found->second.socket);
}

void EmbyLocalPlaybackCache::installPrefetchTask(platform::TaskHandle<void> task, CacheEntry& entry,
                                                 std::int64_t generation) {
    if (entry.generation != generation) {
        task.cancel();
        return;
    }
    entry.prefetchTask.cancel();
    entry.prefetchTask = std::move(task);
}

void EmbyLocalPlaybackCache::startReadAhead(const std::shared_ptr<CacheEntry>& entry, std::int64_t generation,
                                            std::int64_t startBlock, std::optional<std::int64_t> budget) {
    std::lock_guard lock(stateLock_);
    if (entry->generation != generation || entry->prefetchTask) return;
    auto task = platform::spawn(platform::sharedPool(),
                                runPrefetch(weak_from_this(), entry, generation, budget, startBlock));
    installPrefetchTask(std::move(task), *entry, generation);
    entry->readAheadThrough = readAheadLast(*entry, budget, startBlock);
}

std::int64_t EmbyLocalPlaybackCache::readAheadLast(const CacheEntry& entry, std::optional<std::int64_t> budget,
                                                   std::int64_t startBlock) {
    const std::int64_t bytes = budget ? *budget : entry.maxBytes;
    const std::int64_t ahead = bytes < blockSize ? 0 : bytes / blockSize - 1;
    return std::min(startBlock + ahead, (entry.length - 1) / blockSize);
}

// The read-ahead walks its window in order with the next block's download beside the one it waits
// for, and a body that reads a block being downloaded follows that download. A body may follow a
// download the walk is not at (its own request, or the walk still at an earlier block), so a
// following body also asks for the next block of the window at once: one read-ahead download
// beside the block a reader is waiting for. The read-ahead's walk takes that
// download over when it gets there (one download per block). Only the reader the read-ahead runs
// for asks: one reading beside it waits for its own block alone.
void EmbyLocalPlaybackCache::startNextForReadAhead(const std::shared_ptr<CacheEntry>& entry, std::int64_t n,
                                                   std::uint64_t reader) {
    {
        std::lock_guard lock(stateLock_);
        if (entry->leadReader != reader || !entry->prefetchTask || !entry->readAheadThrough ||
            n > *entry->readAheadThrough)
            return;
    }
    startDownloadBeside(entry, n);
}

void EmbyLocalPlaybackCache::startDownloadBeside(const std::shared_ptr<CacheEntry>& entry, std::int64_t n) {
    if (entry->isBlockIndex(n)) (void)joinDownload(entry, n);
}

Task<void> EmbyLocalPlaybackCache::runPrefetch(std::weak_ptr<EmbyLocalPlaybackCache> weak,
                                               std::shared_ptr<CacheEntry> entry, std::int64_t generation,
                                               std::optional<std::int64_t> budget, std::int64_t startBlock) {
    if (weak.expired()) co_return;
    const std::int64_t last = readAheadLast(*entry, budget, startBlock);
    for (std::int64_t n = startBlock; n <= last; ++n) {
        if (platform::isCancelled()) break;
        auto self = weak.lock();
        if (!self) co_return;
        {
            std::lock_guard lock(self->stateLock_);
            if (entry->generation != generation) break;
            // What the reader took while the walk waited for an earlier block is behind it now.
            if (entry->leadPassedThrough && *entry->leadPassedThrough >= n) n = *entry->leadPassedThrough + 1;
        }
        if (n > last) break;
        // The next block's request goes out beside this one's download, so that a block's end,
        // its rename and the next request's connection and head leave the walk no gap: two
        // downloads of the window at a time, each block still downloaded once.
        if (n + 1 <= last) self->startDownloadBeside(entry, n + 1);
        // A failed block does not stop the walk: a reader fetches it again when it needs it.
        (void)co_await self->ensureBlock(n, entry);
    }
    if (auto self = weak.lock()) {
        std::lock_guard lock(self->stateLock_);
        if (entry->generation == generation) entry->prefetchTask = {};
    }
}

static std::string lastNonEmptyPathComponent(const platform::URL& url) {
    auto path = url.path();
    while (!path.empty() && path.back() == '/') path.pop_back();
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void EmbyLocalPlaybackCache::prefetch(const platform::URL& gatewayURL, std::optional<std::int64_t> budgetMB) {
    const auto key = lastNonEmptyPathComponent(gatewayURL);
    std::shared_ptr<CacheEntry> found;
    std::int64_t generation = 0;
    {
        std::lock_guard lock(stateLock_);
        auto it = entries_.find(key);
        if (it == entries_.end()) return;
        found = it->second;
        found->lastRequestedBlock = 0;
        // The warm-up reads from the start whatever a reader took before.
        found->leadPassedThrough = std::nullopt;
        generation = found->generation;
    }
    std::optional<std::int64_t> budget;
    if (budgetMB) budget = std::max<std::int64_t>(*budgetMB, 8) * 1'048'576;
    startReadAhead(found, generation, 0, budget);
}

std::vector<EmbyBufferedRange> EmbyLocalPlaybackCache::cachedSegments(const std::optional<platform::URL>& url,
                                                                      double progress, bool durationUnknown) {
    if (!url || url->host() != std::optional<std::string>("127.0.0.1")) return {};
    const auto key = lastNonEmptyPathComponent(*url);
    std::int64_t length = 0;
    std::vector<std::int64_t> blocks;
    std::optional<std::int64_t> reading;
    {
        std::lock_guard lock(stateLock_);
        auto it = entries_.find(key);
        if (it == entries_.end()) return {};
        length = it->second->length;
        blocks.assign(it->second->cachedBlocks.begin(), it->second->cachedBlocks.end());
        reading = it->second->lastRequestedBlock;
    }
    if (length < 1 || blocks.empty()) return {};
    std::erase_if(blocks, [](std::int64_t n) { return n < 0; });
    const double total = static_cast<double>(length);
    auto clamp01 = [](double v) { return std::clamp(v, 0.0, 1.0); };
    std::vector<EmbyBufferedRange> ranges;
    for (std::size_t i = 0; i < blocks.size();) {
        std::size_t j = i;
        while (j + 1 < blocks.size() && blocks[j + 1] == blocks[j] + 1) ++j;
        const std::int64_t s = blocks[i], e = blocks[j];
        const double runEnd = static_cast<double>(std::min((e + 1) * blockSize, length));
        if (!reading || durationUnknown || *reading < s || *reading > e) {
            ranges.push_back({clamp01(static_cast<double>(s * blockSize) / total), clamp01(runEnd / total)});
        } else {
            const double lower = clamp01(progress);
            const double stored = std::max(0.0, runEnd - static_cast<double>(*reading * blockSize));
            ranges.push_back({lower, std::max(lower, std::min(1.0, lower + stored / total))});
        }
        i = j + 1;
    }
    return ranges;
}

}  // namespace varnu
