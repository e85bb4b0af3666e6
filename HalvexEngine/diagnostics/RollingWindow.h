#pragma once
// A fixed ring of the last `capacity` per-tick samples, for rates averaged over a rolling window.
// Starts zeroed; until it wraps only the samples pushed so far count. A value type; not shared.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace halvex {

template <class T>
class RollingWindow {
public:
    explicit RollingWindow(std::size_t capacity) : buffer_(capacity, T{}), capacity_(capacity) {}

    void push(T value) {
        if (capacity_ == 0) return;
        buffer_[index_] = value;
        index_ = (index_ + 1) % capacity_;
        if (index_ == 0) filled_ = true;
    }
    std::size_t sampleCount() const { return filled_ ? capacity_ : index_; }
    T sum() const {
        T total{};
        for (std::size_t i = 0; i < sampleCount(); ++i) total += buffer_[i];
        return total;
    }
    std::size_t nonZeroCount() const {
        std::size_t count = 0;
        for (std::size_t i = 0; i < sampleCount(); ++i) count += buffer_[i] != T{};
        return count;
    }
    void reset() {
        std::fill(buffer_.begin(), buffer_.end(), T{});
        index_ = 0;
        filled_ = false;
    }
    std::size_t capacity() const { return capacity_; }

private:
    std::vector<T> buffer_;
    std::size_t index_ = 0;
    bool filled_ = false;
    std::size_t capacity_;
};

}  // namespace halvex
