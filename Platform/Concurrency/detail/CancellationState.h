#pragma once
// The cancellation flag of one task (a spawned task, a group child) with its handlers. Shared by the
// task's coroutine frames (an awaited Task shares its awaiter's state) and by whoever may cancel it.
// Thread-safe: cancel(), addHandler() and removeHandler() may be called from any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform::detail {

class CancellationState {
public:
    CancellationState() = default;
    ~CancellationState();
    CancellationState(const CancellationState&) = delete;
    CancellationState& operator=(const CancellationState&) = delete;

    // A state that is cancelled when `parent` is (now or later); cancelling the child leaves the
    // parent alone.
    static std::shared_ptr<CancellationState> makeChild(const std::shared_ptr<CancellationState>& parent);

    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

    // Sets the flag once and runs every registered handler once, on the calling thread, after
    // releasing the state's lock. Later calls do nothing.
    void cancel();

    // Registers `handler`. When the state is already cancelled the handler runs at once on the
    // calling thread and 0 is returned; otherwise returns an id for removeHandler().
    std::uint64_t addHandler(std::function<void()> handler);

    // Unregisters a handler; after it returns the handler never runs and is not running on another
    // thread (a running one is waited for; from inside the handler itself it returns at once).
    // Unknown ids and 0 are ignored.
    void removeHandler(std::uint64_t id);

private:
    struct Handler {
        std::recursive_mutex mutex;
        bool armed = true;
        std::function<void()> fn;
    };
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<Handler>> handlers_;
    std::uint64_t nextID_ = 1;
    std::weak_ptr<CancellationState> parent_;
    std::uint64_t parentLink_ = 0;
};

}  // namespace platform::detail
