#pragma once
// A subject that holds a value: a new subscriber receives the current value at once, and send()
// stores the new value, then hands it to every subscriber (equal values too). Thread-safe: sends
// and subscriptions are serialised (a recursive lock held while delivering), so every subscriber
// sees the values in the order they were stored and never an older value after a newer one.
// Subscribers are called on the sending thread and must not wait for another thread that sends
// to the same subject.
#include <memory>
#include <mutex>

#include "Platform/Combine/Publisher.h"
#include "Platform/Combine/detail/SubscriberList.h"

namespace platform {

template <class T>
class CurrentValueSubject {
public:
    explicit CurrentValueSubject(T initial)
        : state_(std::make_shared<State>(std::move(initial))) {}
    CurrentValueSubject(const CurrentValueSubject&) = delete;
    CurrentValueSubject& operator=(const CurrentValueSubject&) = delete;

    T value() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }
    void send(T value) {
        std::lock_guard lock(state_->mutex);
        state_->value = value;
        detail::send(*state_->list, value);
    }

    Publisher<T> publisher() const {
        std::weak_ptr<State> weak = state_;
        return Publisher<T>([weak](typename Publisher<T>::Receiver receive) {
            auto state = weak.lock();
            return state ? state->subscribe(std::move(receive)) : AnyCancellable();
        });
    }
    [[nodiscard]] AnyCancellable sink(typename Publisher<T>::Receiver receive) const {
        return state_->subscribe(std::move(receive));
    }

private:
    struct State {
        explicit State(T v) : value(std::move(v)) {}
        std::recursive_mutex mutex;
        T value;
        std::shared_ptr<detail::SubscriberList> list = detail::SubscriberList::make();
        AnyCancellable subscribe(typename Publisher<T>::Receiver receive) {
            std::lock_guard lock(mutex);
            T current = value;
            return detail::subscribe<T>(*list, std::move(receive), &current);
        }
    };
    std::shared_ptr<State> state_;
};

}  // namespace platform
