// Read-ahead, eviction on a jump, the warm-up of a prepared stream and the buffered ranges of the
// timeline.
#include <algorithm>

#include "Platform/Concurrency/ThreadPool.h"
#include "VarnuIOS/player/EmbyLocalPlaybackCache.h"

namespace varnu {

using platform::Task;

std::int64_t EmbyLocalPlaybackCache::noteRequestedBlock(std::int64_t b, const std::shared_ptr<CacheEntry>& entry) {
    platform::TaskHandle<void> stopped;
    bool jump = false;
    std::int64_t generation = 0;
    {
        std::lock_guard lock(stateLock_);
        if (entry->lastRequestedBlock && std::llabs(b - *entry->lastRequestedBlock) >= 3) {
            ++entry->generation;
            stopped = std::exchange(entry->prefetchTask, {});
            jump = true;
        }
        entry->lastRequestedBlock = b;
        generation = entry->generation;
    }
    stopped.cancel();
    if (jump) evictBlocks(entry, b - 2);
    return generation;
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
}

Task<void> EmbyLocalPlaybackCache::runPrefetch(std::weak_ptr<EmbyLocalPlaybackCache> weak,
                                               std::shared_ptr<CacheEntry> entry, std::int64_t generation,
                                               std::optional<std::int64_t> budget, std::int64_t startBlock) {
    if (weak.expired()) co_return;
    const std::int64_t bytes = budget ? *budget : entry->maxBytes;
    const std::int64_t ahead = bytes < blockSize ? 0 : bytes / blockSize - 1;
    const std::int64_t last = std::min(startBlock + ahead, (entry->length - 1) / blockSize);
    for (std::int64_t n = startBlock; n <= last; ++n) {
        if (platform::isCancelled()) break;
        auto self = weak.lock();
        if (!self) co_return;
        {
            std::lock_guard lock(self->stateLock_);
            if (entry->generation != generation) break;
        }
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
