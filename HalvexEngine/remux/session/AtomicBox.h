#pragma once
// A value guarded by its own lock, through which state that one thread owns (the facade's
// main-actor state: the rendered position, the play intent, the contiguous buffer ahead of the
// player, ...) is mirrored to the engine threads that read it (the remux session, its producer and
// demuxer) without hopping to the owner's thread. A read copies the value under the lock, a write
// stores one under it; there is no other operation, so a reader never sees a torn value and never
// waits longer than one copy. Shared by reference (std::shared_ptr) between the writer and the
// closures that read it; any thread.
#include <mutex>
#include <optional>
#include <utility>

namespace halvex {

template <class T>
class AtomicBox {
public:
    explicit AtomicBox(T value) : value_(std::move(value)) {}
    AtomicBox(const AtomicBox&) = delete;
    AtomicBox& operator=(const AtomicBox&) = delete;

    T value() const {
        std::lock_guard guard(lock_);
        return value_;
    }
    void setValue(T value) {
        std::lock_guard guard(lock_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex lock_;
    T value_;
};

using AtomicDouble = AtomicBox<double>;
using AtomicOptionalDouble = AtomicBox<std::optional<double>>;
using AtomicBool = AtomicBox<bool>;

}  // namespace halvex
