/*
 * Hands each posted notification to the observers registered under exactly its name. Observers and
 * history live in one mutex-guarded State held by a shared pointer; tokens and publishers refer to
 * it weakly, so they may outlive the centre. post() records the notification and copies the
 * matching observers under the lock, then calls or enqueues them after releasing it, so a block
 * may itself post, observe or cancel without deadlocking on the non-recursive mutex.
 */
#include "Platform/System/NotificationCenter.h"

#include <atomic>

namespace platform {

struct NotificationCenter::Observer {
    std::string name;
    Executor* queue = nullptr;
    Block block;
    // Cleared by cancellation and by reset(). Because post() works from a copied list, leaving the
    // map is not enough to stop a block; this flag is what stops it.
    std::atomic<bool> active{true};
};

struct NotificationCenter::State {
    mutable std::mutex mutex;
    std::map<std::uint64_t, std::shared_ptr<Observer>> observers;
    std::uint64_t nextID = 1;
    std::deque<Notification> history;
};

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    // Allocated and not deleted, so code that runs during static destruction can still reach it.
    static NotificationCenter* center = new NotificationCenter();
    return *center;
}

AnyCancellable NotificationCenter::addObserver(std::string name, Executor* queue, Block block) {
    return observe(state_, std::move(name), queue, std::move(block));
}

AnyCancellable NotificationCenter::observe(const std::shared_ptr<State>& state, std::string name, Executor* queue,
                                           Block block) {
    auto observer = std::make_shared<Observer>();
    observer->name = std::move(name);
    observer->queue = queue;
    observer->block = std::move(block);
    std::uint64_t id;
    {
        std::lock_guard lock(state->mutex);
        // Ids only grow, so iterating the map visits observers in registration order.
        id = state->nextID++;
        state->observers.emplace(id, observer);
    }
    std::weak_ptr<State> weak = state;
    return AnyCancellable([weak, id, observer] {
        observer->active.store(false, std::memory_order_release);
        if (auto alive = weak.lock()) {
            std::lock_guard lock(alive->mutex);
            alive->observers.erase(id);
        }
    });
}

Publisher<Notification> NotificationCenter::publisher(std::string name) {
    std::weak_ptr<State> weak = state_;
    return Publisher<Notification>([weak, name](Publisher<Notification>::Receiver receive) {
        auto state = weak.lock();
        // Runs once per subscription, each registering its own observer. If the centre is gone by
        // then, the subscriber gets an empty token.
        return state ? observe(state, name, nullptr, std::move(receive)) : AnyCancellable();
    });
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard lock(state_->mutex);
        state_->history.push_back(notification);
        // With a limit of 1000, the 1001st post drops the first.
        if (state_->history.size() > historyLimit) state_->history.pop_front();
        for (auto& [id, observer] : state_->observers) {
            if (observer->name == notification.name) targets.push_back(observer);
        }
    }
    for (auto& observer : targets) {
        if (!observer->active.load(std::memory_order_acquire)) continue;
        if (observer->queue == nullptr) {
            observer->block(notification);
        } else {
            // The job owns copies of the observer and the notification, since the caller's
            // reference may have ended when it runs. The flag is read again because cancellation
            // can come between queuing and running.
            observer->queue->enqueue([observer, notification] {
                if (observer->active.load(std::memory_order_acquire)) observer->block(notification);
            });
        }
    }
}

void NotificationCenter::post(std::string name, std::any object, UserInfo userInfo) {
    post(Notification{std::move(name), std::move(object), std::move(userInfo)});
}

std::vector<Notification> NotificationCenter::postedNotifications() const {
    std::lock_guard lock(state_->mutex);
    return {state_->history.begin(), state_->history.end()};
}

std::vector<Notification> NotificationCenter::postedNotifications(std::string_view name) const {
    std::lock_guard lock(state_->mutex);
    std::vector<Notification> result;
    for (auto& n : state_->history) {
        if (n.name == name) result.push_back(n);
    }
    return result;
}

std::size_t NotificationCenter::observerCount(std::string_view name) const {
    std::lock_guard lock(state_->mutex);
    std::size_t count = 0;
    for (auto& [id, observer] : state_->observers) count += observer->name == name ? 1 : 0;
    return count;
}

void NotificationCenter::reset() {
    // Destroyed after the lock is released: a block may own a token whose cancellation takes the
    // same mutex.
    std::map<std::uint64_t, std::shared_ptr<Observer>> dropped;
    {
        std::lock_guard lock(state_->mutex);
        dropped.swap(state_->observers);
        state_->history.clear();
    }
    for (auto& [id, observer] : dropped) observer->active.store(false, std::memory_order_release);
}

}  // namespace platform
