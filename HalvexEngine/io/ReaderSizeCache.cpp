/*
 * Keeps a map of sizes and a deque of the same keys in step under one lock, so that the front of
 * the deque names the entry to evict. Looking a size up reorders the deque too, which is why reads
 * also take the lock.
 */
#include "HalvexEngine/io/ReaderSizeCache.h"

#include <algorithm>
#include <utility>

#include "HalvexEngine/io/private/ReplaceableShared.h"

namespace halvex {
namespace {

constexpr std::size_t kCapacity = 8;

// Never destroyed.
detail::ReplaceableShared<ReaderSizeCache>& sharedSizeMemory() {
    static auto* place = new detail::ReplaceableShared<ReaderSizeCache>();
    return *place;
}

}  // namespace

std::shared_ptr<ReaderSizeCache> ReaderSizeCache::shared() { return sharedSizeMemory().get(); }

std::shared_ptr<ReaderSizeCache> ReaderSizeCache::replaceSharedForTesting(
    std::shared_ptr<ReaderSizeCache> replacement) {
    return sharedSizeMemory().replace(std::move(replacement));
}

// The caller must hold lock_. Removing the key before appending it keeps each key in the deque
// once; the linear search is cheap at this capacity.
void ReaderSizeCache::touchLocked(const std::string& key) {
    recency_.erase(std::remove(recency_.begin(), recency_.end(), key), recency_.end());
    recency_.push_back(key);
}

void ReaderSizeCache::remember(std::int64_t size, const platform::URL& url) {
    if (size < 1) return;
    const std::string& key = url.absoluteString();
    std::lock_guard guard(lock_);
    // Only a new key evicts; a new size for a known URL replaces the old one even when the memory
    // is full.
    if (!sizes_.count(key) && sizes_.size() >= kCapacity && !recency_.empty()) {
        sizes_.erase(recency_.front());
        recency_.pop_front();
    }
    sizes_[key] = size;
    touchLocked(key);
}

std::optional<std::int64_t> ReaderSizeCache::size(const platform::URL& url) {
    const std::string& key = url.absoluteString();
    std::lock_guard guard(lock_);
    auto it = sizes_.find(key);
    if (it == sizes_.end()) return std::nullopt;
    touchLocked(key);
    return it->second;
}

void ReaderSizeCache::removeAllForTesting() {
    std::lock_guard guard(lock_);
    sizes_.clear();
    recency_.clear();
}

}  // namespace halvex
