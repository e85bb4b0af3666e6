#pragma once
// Private: a run of bytes that grows at the back and is trimmed at the front (the HTTP byte
// source's window and sequential stream buffer), kept in a ring: trimming only moves the start,
// appending writes behind the end, and the storage grows (doubling, one copy of the live bytes)
// only when the live bytes outgrow it. So every byte is copied once in and once out, and the
// storage stays within twice the most bytes held at once. Not thread-safe: guarded by its
// owner's lock.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace halvex::detail {

class ByteWindow {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    void append(const std::uint8_t* bytes, std::size_t count) {
        if (count == 0) return;
        if (size_ + count > ring_.size()) grow(size_ + count);
        std::size_t at = (head_ + size_) % ring_.size();
        const std::size_t first = std::min(count, ring_.size() - at);
        std::memcpy(ring_.data() + at, bytes, first);
        if (first < count) std::memcpy(ring_.data(), bytes + first, count - first);
        size_ += count;
    }
    // Drops the first `count` bytes (all of them when count >= size).
    void dropFront(std::size_t count) {
        count = std::min(count, size_);
        size_ -= count;
        head_ = size_ == 0 ? 0 : (head_ + count) % ring_.size();
    }
    // Keeps only the first `count` bytes.
    void truncate(std::size_t count) {
        if (count < size_) size_ = count;
        if (size_ == 0) head_ = 0;
    }
    void clear() {
        size_ = 0;
        head_ = 0;
    }
    // Empties and returns the storage to the allocator.
    void release() {
        std::vector<std::uint8_t>().swap(ring_);
        clear();
    }
    // Copies `count` bytes from `offset` (relative to the front); the caller checks the range.
    void copy(std::size_t offset, std::uint8_t* into, std::size_t count) const {
        const std::size_t at = (head_ + offset) % ring_.size();
        const std::size_t first = std::min(count, ring_.size() - at);
        std::memcpy(into, ring_.data() + at, first);
        if (first < count) std::memcpy(into + first, ring_.data(), count - first);
    }

private:
    void grow(std::size_t needed) {
        std::size_t capacity = std::max<std::size_t>(ring_.size(), 1 << 20);
        while (capacity < needed) capacity *= 2;
        std::vector<std::uint8_t> bigger(capacity);
        if (size_) copy(0, bigger.data(), size_);
        ring_.swap(bigger);
        head_ = 0;
    }
    std::vector<std::uint8_t> ring_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

}  // namespace halvex::detail
