#pragma once
// The HTTP byte source's cache of 4 MiB blocks read outside its window (an index, packets far from
// the playback position): at most 8 blocks, the least recently used evicted first. Block i covers
// the file from i * 4 MiB on. One per reader; its lock is held only for map and list updates and
// the copy of a lookup, never across a fetch. Thread-safe.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace halvex {

class DetourBlockCache {
public:
    using Block = std::shared_ptr<const std::vector<std::uint8_t>>;

    explicit DetourBlockCache(std::size_t maxBlocks = 8, std::int64_t blockSize = 4 * 1024 * 1024)
        : maxBlocks_(maxBlocks), blockSize_(blockSize) {}

    std::size_t maxBlocks() const { return maxBlocks_; }
    std::int64_t blockSize() const { return blockSize_; }

    // The block's bytes, marking it most recently used; nothing on a miss.
    Block block(std::int64_t index);
    // Stores (or replaces) a block; a new index is the youngest; beyond maxBlocks the oldest goes.
    void store(std::vector<std::uint8_t> bytes, std::int64_t index);
    // Copies min(count, bytes left in the block from offset) bytes; nothing for count <= 0, a
    // negative offset, a missing block or an offset past the block's bytes.
    std::optional<std::int64_t> read(std::uint8_t* into, std::int64_t count, std::int64_t offset);
    void removeAll();
    // Block indexes, oldest use first (tests).
    std::vector<std::int64_t> recency() const;

private:
    const std::size_t maxBlocks_;
    const std::int64_t blockSize_;
    mutable std::mutex lock_;
    std::map<std::int64_t, Block> blocks_;
    std::list<std::int64_t> lru_;
};

}  // namespace halvex
