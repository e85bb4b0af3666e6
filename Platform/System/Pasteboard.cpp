/*
 * Keeps the last copied text and tells observers of each copy. The text and the observer list
 * share one mutex, and setString() takes a snapshot of the list under it before calling anyone.
 */
#include "Platform/System/Pasteboard.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

struct Pasteboard::State {
    std::mutex mutex;
    std::optional<std::string> text;
    std::uint64_t nextObserver = 0;
    std::map<std::uint64_t, std::shared_ptr<const Observer>> observers;
};

Pasteboard::Pasteboard() : state_(std::make_shared<State>()) {}

Pasteboard& Pasteboard::general() {
    static Pasteboard board;
    return board;
}

void Pasteboard::setString(std::string text) {
    std::vector<std::shared_ptr<const Observer>> told;
    {
        std::lock_guard lock(state_->mutex);
        // Copied rather than moved, because the observers are given `text` after the lock is
        // released, when another copy may already have replaced the stored one.
        state_->text = text;
        for (const auto& [id, observer] : state_->observers) told.push_back(observer);
    }
    // Outside the lock: an observer may read the pasteboard, copy again or end its observation.
    for (const auto& observer : told) (*observer)(text);
}

std::optional<std::string> Pasteboard::string() const {
    std::lock_guard lock(state_->mutex);
    return state_->text;
}

AnyCancellable Pasteboard::observe(Observer observer) {
    std::lock_guard lock(state_->mutex);
    const std::uint64_t id = ++state_->nextObserver;
    state_->observers.emplace(id, std::make_shared<const Observer>(std::move(observer)));
    // The token holds the state weakly, so cancelling after the pasteboard is destroyed does
    // nothing.
    return AnyCancellable([weak = std::weak_ptr<State>(state_), id] {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            state->observers.erase(id);
        }
    });
}

}  // namespace platform
