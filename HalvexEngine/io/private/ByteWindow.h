#pragma once
// Private: a run of bytes that grows at the back and is trimmed at the front (the HTTP byte
// source's window and sequential stream buffer), kept in a ring: trimming only moves the start,
// appending writes behind the end, and the storage grows (to the owner's hint, then doubling;
// one copy of the live bytes) only when the live bytes outgrow it. So every byte is copied once
// in and once out, and the storage stays within twice the most bytes held at once (within the
// hint while the owner holds no more). Not thread-safe: guarded by its owner's lock.
//
// The copies in and out may run outside that lock: reserve() hands a writer the room behind the
// end (as at most two runs of storage) and commit() publishes what it wrote; spans() hands a
// reader the runs that hold live bytes. Between those calls the owner keeps the storage where it
// is: no truncate(), clear() or release() while a reservation is out (writing()), and no reserve()
// that has to grow while a reader copies out of spans(). dropFront() may run meanwhile: it leaves
// the end (and so the reserved room) where it is.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace halvex::detail {

class ByteWindow {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // The most bytes the owner means to hold at once: the storage grows straight to it (and past
    // it only by doubling, should the owner hold more after all).
    void setCapacityHint(std::size_t bytes) { capacityHint_ = bytes; }

    // Up to two runs of storage, in order.
    struct Spans {
        std::uint8_t* first = nullptr;
        std::size_t firstLength = 0;
        std::uint8_t* second = nullptr;
        std::size_t secondLength = 0;
    };

    void append(const std::uint8_t* bytes, std::size_t count) {
        if (count == 0) return;
        if (size_ + count > ring_.size()) grow(size_ + count);
        std::size_t at = (head_ + size_) % ring_.size();
        const std::size_t first = std::min(count, ring_.size() - at);
        std::memcpy(ring_.data() + at, bytes, first);
        if (first < count) std::memcpy(ring_.data(), bytes + first, count - first);
        size_ += count;
    }
    // Whether reserve() would have to grow the storage (and so move the live bytes).
    bool reserveGrows(std::size_t count) const { return size_ + count > ring_.size(); }
    // Room for `count` bytes behind the end, to be written outside the owner's lock and published
    // by commit(). One reservation at a time.
    Spans reserve(std::size_t count) {
        if (count == 0) return {};
        if (reserveGrows(count)) grow(size_ + count);
        reserved_ = count;
        return runs(size_, count);
    }
    bool writing() const { return reserved_ > 0; }
    // Publishes the first `count` reserved bytes (0: none) and ends the reservation.
    void commit(std::size_t count) {
        size_ += std::min(count, reserved_);
        reserved_ = 0;
    }
    // The runs holding `count` live bytes from `offset` (relative to the front), for a copy outside
    // the owner's lock; the caller checks the range.
    Spans spans(std::size_t offset, std::size_t count) { return runs(offset, count); }

    // Drops the first `count` bytes (all of them when count >= size). The end stays where it is.
    void dropFront(std::size_t count) {
        count = std::min(count, size_);
        size_ -= count;
        if (!ring_.empty()) head_ = (head_ + count) % ring_.size();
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
        ring_ = Storage();
        clear();
    }
    // Copies `count` bytes from `offset` (relative to the front); the caller checks the range.
    void copy(std::size_t offset, std::uint8_t* into, std::size_t count) const {
        const std::size_t at = (head_ + offset) % ring_.size();
        const std::size_t first = std::min(count, ring_.size() - at);
        std::memcpy(into, ring_.data() + at, first);
        if (first < count) std::memcpy(into + first, ring_.data(), count - first);
    }

    // Copies `count` bytes into the runs, in order (the runs hold at least `count`).
    static void write(const Spans& into, const std::uint8_t* bytes, std::size_t count) {
        const std::size_t first = std::min(count, into.firstLength);
        if (first) std::memcpy(into.first, bytes, first);
        if (first < count) std::memcpy(into.second, bytes + first, count - first);
    }
    // Copies `count` bytes out of the runs, in order.
    static void read(const Spans& from, std::uint8_t* into, std::size_t count) {
        const std::size_t first = std::min(count, from.firstLength);
        if (first) std::memcpy(into, from.first, first);
        if (first < count) std::memcpy(into + first, from.second, count - first);
    }

private:
    Spans runs(std::size_t offset, std::size_t count) {
        if (count == 0 || ring_.empty()) return {};
        const std::size_t at = (head_ + offset) % ring_.size();
        const std::size_t first = std::min(count, ring_.size() - at);
        Spans spans{ring_.data() + at, first, nullptr, 0};
        if (first < count) {
            spans.second = ring_.data();
            spans.secondLength = count - first;
        }
        return spans;
    }

    void grow(std::size_t needed) {
        std::size_t capacity = std::max<std::size_t>(ring_.size(), 1 << 20);
        if (capacityHint_ >= needed && ring_.size() < capacityHint_) {
            capacity = capacityHint_;  // the owner's bound, at once: no second copy, no larger step
        } else {
            while (capacity < needed) capacity *= 2;
        }
        Storage bigger(capacity);
        if (size_) copy(0, bigger.data(), size_);
        std::swap(ring_, bigger);
        head_ = 0;
    }

    // Storage whose pages are touched only as bytes are written into them.
    class Storage {
    public:
        Storage() = default;
        explicit Storage(std::size_t length) : bytes_(new std::uint8_t[length]), length_(length) {}
        std::size_t size() const { return length_; }
        bool empty() const { return length_ == 0; }
        std::uint8_t* data() { return bytes_.get(); }
        const std::uint8_t* data() const { return bytes_.get(); }

    private:
        std::unique_ptr<std::uint8_t[]> bytes_;
        std::size_t length_ = 0;
    };

    Storage ring_;
    std::size_t capacityHint_ = 0;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    std::size_t reserved_ = 0;
};

}  // namespace halvex::detail
