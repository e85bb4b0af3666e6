#pragma once
// The listeners of one sink: added as weak references, called while they live, in the order they
// were added. Thread-safe; calls happen outside the list's lock. For sink implementations.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

template <class Listener>
class MediaSinkListeners {
public:
    void add(std::weak_ptr<Listener> listener) {
        std::lock_guard guard(lock_);
        std::erase_if(listeners_, [](const auto& weak) { return weak.expired(); });
        listeners_.push_back(std::move(listener));
    }
    void forEach(const std::function<void(Listener&)>& call) const {
        std::vector<std::shared_ptr<Listener>> live;
        {
            std::lock_guard guard(lock_);
            for (const auto& weak : listeners_) {
                if (auto strong = weak.lock()) live.push_back(std::move(strong));
            }
        }
        for (const auto& listener : live) call(*listener);
    }

private:
    mutable std::mutex lock_;
    std::vector<std::weak_ptr<Listener>> listeners_;
};

}  // namespace platform
