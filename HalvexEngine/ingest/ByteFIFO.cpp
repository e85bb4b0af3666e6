/*
 * Couples one writer and one reader through a locked deque: a write waits for room, a read waits
 * for bytes. Both sides sleep on the same condition variable, so a change wakes all waiters and
 * each tests its own predicate again.
 */
#include "HalvexEngine/ingest/ByteFIFO.h"

#include <algorithm>

namespace halvex {

bool ByteFIFO::write(std::span<const std::uint8_t> bytes) {
    std::unique_lock lock(mutex_);
    condition_.wait(lock, [&] {
        // With a capacity of 10 and 9 bytes queued, a 5-byte write goes in and leaves 14; the next
        // one waits.
        return finished_ || cancelled_ || static_cast<std::int64_t>(storage_.size()) < capacity_;
    });
    if (finished_ || cancelled_) return false;
    storage_.insert(storage_.end(), bytes.begin(), bytes.end());
    condition_.notify_all();
    return true;
}

std::int64_t ByteFIFO::read(std::uint8_t* destination, std::int64_t maxLength) {
    std::unique_lock lock(mutex_);
    condition_.wait(lock, [&] { return finished_ || cancelled_ || !storage_.empty(); });
    if (cancelled_) return -1;
    // Past the wait and not cancelled, an empty queue means finished.
    if (storage_.empty()) return 0;
    const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(storage_.size()), std::max<std::int64_t>(maxLength, 0));
    std::copy_n(storage_.begin(), n, destination);
    storage_.erase(storage_.begin(), storage_.begin() + n);
    condition_.notify_all();
    return n;
}

void ByteFIFO::finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    condition_.notify_all();
}

void ByteFIFO::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    condition_.notify_all();
}

std::int64_t ByteFIFO::count() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int64_t>(storage_.size());
}

}  // namespace halvex
