#pragma once
// A stream of values that subscribers receive (the type-erased publisher of subjects and published
// fields) and the few operators the app uses: map, removeDuplicates, dropFirst and receiveOn.
// Values are delivered synchronously on the thread that sends them unless receiveOn moves them to
// an executor. A Publisher is a cheap copyable description; every sink() makes a subscription of
// its own that lasts until its token is cancelled or destroyed.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "Platform/Combine/AnyCancellable.h"
#include "Platform/Concurrency/Executor.h"

namespace platform {

template <class T>
class Publisher {
public:
    using Receiver = std::function<void(const T&)>;
    using SubscribeFn = std::function<AnyCancellable(Receiver)>;

    explicit Publisher(SubscribeFn subscribe) : subscribe_(std::move(subscribe)) {}

    // Subscribes `receive`; the subscription ends with the returned token.
    [[nodiscard]] AnyCancellable sink(Receiver receive) const { return subscribe_(std::move(receive)); }

    template <class F>
    auto map(F transform) const -> Publisher<std::decay_t<std::invoke_result_t<F&, const T&>>> {
        using U = std::decay_t<std::invoke_result_t<F&, const T&>>;
        auto upstream = subscribe_;
        auto fn = std::make_shared<F>(std::move(transform));
        return Publisher<U>([upstream, fn](std::function<void(const U&)> receive) {
            return upstream([fn, receive = std::move(receive)](const T& v) { receive((*fn)(v)); });
        });
    }

    // Passes a value on only when it differs (operator==) from the last value passed on.
    Publisher removeDuplicates() const {
        auto upstream = subscribe_;
        return Publisher([upstream](Receiver receive) {
            auto last = std::make_shared<std::optional<T>>();
            return upstream([last, receive = std::move(receive)](const T& v) {
                if (*last && **last == v) return;
                *last = v;
                receive(v);
            });
        });
    }

    // Skips the first `count` values (for example the current value a published field gives).
    Publisher dropFirst(std::size_t count = 1) const {
        auto upstream = subscribe_;
        return Publisher([upstream, count](Receiver receive) {
            auto seen = std::make_shared<std::atomic<std::size_t>>(0);
            return upstream([seen, count, receive = std::move(receive)](const T& v) {
                if (seen->fetch_add(1) < count) return;
                receive(v);
            });
        });
    }

    // Delivers every value as a job on `executor`, in order; values still queued when the
    // subscription ends are dropped.
    Publisher receiveOn(Executor& executor) const {
        auto upstream = subscribe_;
        Executor* ex = &executor;
        return Publisher([upstream, ex](Receiver receive) {
            auto alive = std::make_shared<std::atomic<bool>>(true);
            auto shared = std::make_shared<Receiver>(std::move(receive));
            auto inner = std::make_shared<AnyCancellable>(upstream([alive, shared, ex](const T& v) {
                ex->enqueue([alive, shared, v] {
                    if (alive->load(std::memory_order_acquire)) (*shared)(v);
                });
            }));
            return AnyCancellable([alive, inner] {
                alive->store(false, std::memory_order_release);
                inner->cancel();
            });
        });
    }

private:
    SubscribeFn subscribe_;
};

}  // namespace platform
