#pragma once
// The place of a process-wide shared object that tests may put another in (the readers' memories,
// the origin request budget):
// made on first use, read and replaced under its lock. Any thread.
#include <memory>
#include <mutex>
#include <utility>

namespace halvex::detail {

template <class T>
class ReplaceableShared {
public:
    ReplaceableShared() : instance_(std::make_shared<T>()) {}
    explicit ReplaceableShared(std::shared_ptr<T> first) : instance_(std::move(first)) {}

    std::shared_ptr<T> get() {
        std::lock_guard guard(lock_);
        return instance_;
    }
    // Returns the one replaced.
    std::shared_ptr<T> replace(std::shared_ptr<T> replacement) {
        std::lock_guard guard(lock_);
        return std::exchange(instance_, std::move(replacement));
    }

private:
    std::mutex lock_;
    std::shared_ptr<T> instance_;
};

}  // namespace halvex::detail
