#pragma once
// An observable property of a media object (the platform's key-value observing of a player's rate,
// an item's status, a layer's readiness, ...). Anyone reads it from any thread; only its owner
// writes it. Every write notifies, an equal value too, as the platform's observations do.
//
// An observer registered without a queue runs synchronously on the writing thread (after the value
// is stored, with no lock held); with a queue (the main executor, usually) each change is queued
// there in order. Cancelling or dropping the observation token stops delivery; a change already
// queued is dropped; a synchronous delivery under way on another thread may still finish.
//
//     auto observation = item->status.observe({.initial = true}, [](const auto& change) { ... }, &mainExecutor());
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Combine/AnyCancellable.h"
#include "Platform/Concurrency/Executor.h"

namespace platform {

struct NSKeyValueObservingOptions {
    bool initial = false;   // deliver the current value at once
    bool newValue = true;   // changes carry the new value
    bool oldValue = false;  // changes carry the value before
};

template <class T>
struct NSKeyValueObservedChange {
    std::optional<T> newValue;
    std::optional<T> oldValue;
};

using NSKeyValueObservation = AnyCancellable;

template <class T, class Owner>
class KeyValueProperty {
public:
    using Handler = std::function<void(const NSKeyValueObservedChange<T>&)>;

    explicit KeyValueProperty(T initial = T{}) : state_(std::make_shared<State>(std::move(initial))) {}
    KeyValueProperty(const KeyValueProperty&) = delete;
    KeyValueProperty& operator=(const KeyValueProperty&) = delete;

    T operator()() const { return value(); }
    T value() const {
        std::lock_guard guard(state_->lock);
        return state_->value;
    }

    [[nodiscard]] NSKeyValueObservation observe(NSKeyValueObservingOptions options, Handler handler,
                                                Executor* queue = nullptr) const {
        auto observer = std::make_shared<Observer>(std::move(handler), queue, options);
        std::optional<T> initial;
        {
            std::lock_guard guard(state_->lock);
            state_->observers.push_back(observer);
            if (options.initial) initial = state_->value;
        }
        if (initial) deliver(observer, NSKeyValueObservedChange<T>{options.newValue ? initial : std::nullopt, {}});
        std::weak_ptr<State> weakState = state_;
        return NSKeyValueObservation([weakState, observer] {
            observer->cancelled = true;
            if (auto state = weakState.lock()) {
                std::lock_guard guard(state->lock);
                std::erase(state->observers, observer);
            }
        });
    }

private:
    friend Owner;

    struct Observer {
        Handler handler;
        Executor* queue;
        NSKeyValueObservingOptions options;
        std::atomic<bool> cancelled{false};
        Observer(Handler h, Executor* q, NSKeyValueObservingOptions o) : handler(std::move(h)), queue(q), options(o) {}
    };
    struct State {
        explicit State(T v) : value(std::move(v)) {}
        mutable std::mutex lock;
        T value;
        std::vector<std::shared_ptr<Observer>> observers;
    };

    static void deliver(const std::shared_ptr<Observer>& observer, NSKeyValueObservedChange<T> change) {
        if (observer->queue) {
            observer->queue->enqueue([observer, change = std::move(change)] {
                if (!observer->cancelled) observer->handler(change);
            });
        } else if (!observer->cancelled) {
            observer->handler(change);
        }
    }

    void set(T value) {
        std::vector<std::shared_ptr<Observer>> observers;
        std::optional<T> old;
        std::optional<T> fresh = value;
        {
            std::lock_guard guard(state_->lock);
            old = std::exchange(state_->value, std::move(value));
            observers = state_->observers;
        }
        for (auto& observer : observers) {
            NSKeyValueObservedChange<T> change;
            if (observer->options.newValue) change.newValue = fresh;
            if (observer->options.oldValue) change.oldValue = old;
            deliver(observer, std::move(change));
        }
    }

    std::shared_ptr<State> state_;
};

}  // namespace platform
