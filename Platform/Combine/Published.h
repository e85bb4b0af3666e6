#pragma once
// A published field of a main-executor model. Every assignment notifies, equal values too; the
// subscribers receive the new value *before* it is stored (as the platform's published fields do:
// observers hear of a change before it happens), so a subscriber must use the value it is given,
// not read the field. A new subscriber receives the current value at once; publisher().dropFirst()
// skips it for "on change only" watchers. Confined to the thread that owns the model (the main
// executor): reads, writes and subscriptions happen there; receiveOn() moves delivery elsewhere.
//
// Collections change in place with modify(), one notification per change, no copy of the whole:
//     gameLoading.modify([&](auto& kinds) { kinds.insert(kind); });
#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

#include "Platform/Combine/Publisher.h"
#include "Platform/Combine/detail/SubscriberList.h"

namespace platform {

template <class T>
class Published {
public:
    Published() : Published(T{}) {}
    Published(T initial) : state_(std::make_shared<State>(std::move(initial))) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    Published& operator=(T value) {
        set(std::move(value));
        return *this;
    }
    void set(T value) {
        detail::send(*state_->list, value);
        state_->value = std::move(value);
    }

    // Changes the value in place with `change(value)` and then notifies once (an unchanged value
    // too), giving what `change` returns. Unlike set(), subscribers are told after the change, so
    // the field already holds the value they receive. When `change` throws, subscribers still hear
    // of what it did before, and the exception goes on to the caller.
    template <std::invocable<T&> F>
    std::invoke_result_t<F&, T&> modify(F&& change) {
        using R = std::invoke_result_t<F&, T&>;
        State& state = *state_;
        auto changed = [&]() -> R {
            try {
                return change(state.value);
            } catch (...) {
                detail::send(*state.list, state.value);
                throw;
            }
        };
        if constexpr (std::is_void_v<R>) {
            changed();
            detail::send(*state.list, state.value);
        } else {
            R result = changed();
            detail::send(*state.list, state.value);
            return static_cast<R>(result);
        }
    }

    const T& get() const { return state_->value; }
    const T& operator*() const { return state_->value; }
    const T* operator->() const { return &state_->value; }
    operator const T&() const { return state_->value; }

    friend bool operator==(const Published& a, const T& b) { return a.get() == b; }

    // The field's publisher (the platform's `$field`).
    Publisher<T> publisher() const {
        std::weak_ptr<State> weak = state_;
        return Publisher<T>([weak](typename Publisher<T>::Receiver receive) {
            auto state = weak.lock();
            return state ? detail::subscribe<T>(*state->list, std::move(receive), &state->value) : AnyCancellable();
        });
    }
    [[nodiscard]] AnyCancellable sink(typename Publisher<T>::Receiver receive) const {
        return detail::subscribe<T>(*state_->list, std::move(receive), &state_->value);
    }

private:
    struct State {
        explicit State(T v) : value(std::move(v)) {}
        T value;
        std::shared_ptr<detail::SubscriberList> list = detail::SubscriberList::make();
    };
    std::shared_ptr<State> state_;
};

}  // namespace platform
