/*
 * Cancels a task by setting a flag once and running the registered handlers; a child state follows
 * its parent through one such handler. The state's mutex orders registration against cancel().
 * Each handler's own mutex then orders its run against its removal.
 */
#include "Platform/Concurrency/detail/CancellationState.h"

#include <vector>

namespace platform::detail {

CancellationState::~CancellationState() {
    if (auto parent = parent_.lock()) parent->removeHandler(parentLink_);
}

std::shared_ptr<CancellationState> CancellationState::makeChild(const std::shared_ptr<CancellationState>& parent) {
    auto child = std::make_shared<CancellationState>();
    if (!parent) return child;
    // Held weakly: a strong capture in the parent's handler would keep the child alive, delaying
    // the destructor that unlinks it.
    std::weak_ptr<CancellationState> weakChild = child;
    child->parent_ = parent;
    child->parentLink_ = parent->addHandler([weakChild] {
        if (auto c = weakChild.lock()) c->cancel();
    });
    return child;
}

void CancellationState::cancel() {
    std::vector<std::shared_ptr<Handler>> snapshot;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_.load(std::memory_order_relaxed)) return;
        cancelled_.store(true, std::memory_order_release);
        snapshot.reserve(handlers_.size());
        for (auto& [id, h] : handlers_) snapshot.push_back(h);
    }
    for (auto& h : snapshot) {
        std::lock_guard lock(h->mutex);
        if (!h->armed) continue;
        h->armed = false;
        // Moved to a local so that a handler removing itself, which clears h->fn, does not destroy
        // the function while it runs.
        auto fn = std::move(h->fn);
        fn();
    }
}

std::uint64_t CancellationState::addHandler(std::function<void()> handler) {
    {
        std::lock_guard lock(mutex_);
        // Checked under the lock cancel() takes, so a handler lands in its snapshot or runs below,
        // never neither.
        if (!cancelled_.load(std::memory_order_relaxed)) {
            auto h = std::make_shared<Handler>();
            h->fn = std::move(handler);
            auto id = nextID_++;
            handlers_.emplace(id, std::move(h));
            return id;
        }
    }
    handler();
    return 0;
}

void CancellationState::removeHandler(std::uint64_t id) {
    if (id == 0) return;
    std::shared_ptr<Handler> h;
    {
        std::lock_guard lock(mutex_);
        auto it = handlers_.find(id);
        if (it == handlers_.end()) return;
        h = std::move(it->second);
        handlers_.erase(it);
    }
    std::lock_guard lock(h->mutex);  // waits for a handler running on another thread
    h->armed = false;
    h->fn = nullptr;
}

}  // namespace platform::detail
