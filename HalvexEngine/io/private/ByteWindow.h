#pragma once
// Private: a run of bytes that grows at the back and is trimmed at the front (the HTTP byte
// source's window and sequential stream buffer). Trimming only moves a start index; the storage
// is compacted once the dead front outweighs the live bytes, so trimming costs amortised O(1) per
// byte and the storage stays within about twice the live bytes. Not thread-safe: guarded by its
// owner's lock.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace halvex::detail {

class ByteWindow {
public:
    std::size_t size() const { return bytes_.size() - head_; }
    bool empty() const { return size() == 0; }
    const std::uint8_t* data() const { return bytes_.data() + head_; }

    void append(const std::uint8_t* bytes, std::size_t count) {
        if (count == 0) return;
        if (head_ > 0 && head_ >= bytes_.size() / 2 && bytes_.size() + count > bytes_.capacity()) compact();
        bytes_.insert(bytes_.end(), bytes, bytes + count);
    }
    // Drops the first `count` bytes (all of them when count >= size).
    void dropFront(std::size_t count) {
        head_ += std::min(count, size());
        if (head_ == bytes_.size()) {
            bytes_.clear();
            head_ = 0;
        } else if (head_ > (1u << 20) && head_ >= bytes_.size() / 2) {
            compact();
        }
    }
    // Keeps only the first `count` bytes.
    void truncate(std::size_t count) {
        if (count < size()) bytes_.resize(head_ + count);
    }
    void clear() {
        bytes_.clear();
        head_ = 0;
    }
    // Empties and returns the storage to the allocator.
    void release() {
        std::vector<std::uint8_t>().swap(bytes_);
        head_ = 0;
    }
    // Copies `count` bytes from `offset` (relative to the front); the caller checks the range.
    void copy(std::size_t offset, std::uint8_t* into, std::size_t count) const {
        std::memcpy(into, bytes_.data() + head_ + offset, count);
    }

private:
    void compact() {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    std::vector<std::uint8_t> bytes_;
    std::size_t head_ = 0;
};

}  // namespace halvex::detail
