#include "HalvexEngine/io/DetourBlockCache.h"

#include <algorithm>
#include <cstring>

namespace halvex {

DetourBlockCache::Block DetourBlockCache::block(std::int64_t index) {
    std::lock_guard guard(lock_);
    auto it = blocks_.find(index);
    if (it == blocks_.end()) return nullptr;
    lru_.remove(index);
    lru_.push_back(index);
    return it->second;
}

void DetourBlockCache::store(std::vector<std::uint8_t> bytes, std::int64_t index) {
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    std::lock_guard guard(lock_);
    if (std::find(lru_.begin(), lru_.end(), index) == lru_.end()) lru_.push_back(index);
    blocks_[index] = std::move(shared);
    while (lru_.size() > maxBlocks_) {
        blocks_.erase(lru_.front());
        lru_.pop_front();
    }
}

std::optional<std::int64_t> DetourBlockCache::read(std::uint8_t* into, std::int64_t count, std::int64_t offset) {
    if (count <= 0 || offset < 0) return std::nullopt;
    Block bytes = block(offset / blockSize_);
    if (!bytes) return std::nullopt;
    const std::int64_t within = offset % blockSize_;
    const auto length = static_cast<std::int64_t>(bytes->size());
    if (within >= length) return std::nullopt;
    const std::int64_t n = std::min(length - within, count);
    std::memcpy(into, bytes->data() + within, static_cast<std::size_t>(n));
    return n;
}

void DetourBlockCache::removeAll() {
    std::lock_guard guard(lock_);
    blocks_.clear();
    lru_.clear();
}

std::vector<std::int64_t> DetourBlockCache::recency() const {
    std::lock_guard guard(lock_);
    return {lru_.begin(), lru_.end()};
}

}  // namespace halvex
