#pragma once
// A published value of the engine facade as the app sees it: readable by anyone on the main thread
// (the value, its publisher, a sink), writable only by the facade. Every write first announces the
// change on the facade's will-change subject, then notifies the value's own subscribers (equal
// values too), then stores it, as platform::Published does.
//
// Two flavours: EnginePublished is written with `=` / set() / modify() by any member of the
// facade; FollowedPublished is written only through the facade's named setter that runs the
// value's follow-up work (setState runs stateDidChange, setIsBuffering re-derives the phase, ...),
// so its raw store is spelled storeWithoutFollowUp() and used by that setter alone.
#include <concepts>
#include <type_traits>
#include <utility>
#include <variant>

#include "Platform/Combine/PassthroughSubject.h"
#include "Platform/Combine/Published.h"

namespace halvex {

class HalvexEngine;
class HalvexEngineTestAccess;

template <class T>
class PublishedReadView {
public:
    PublishedReadView(platform::PassthroughSubject<std::monostate>& willChange, T initial)
        : willChange_(&willChange), value_(std::move(initial)) {}
    PublishedReadView(const PublishedReadView&) = delete;
    PublishedReadView& operator=(const PublishedReadView&) = delete;

    const T& get() const { return value_.get(); }
    const T& operator*() const { return value_.get(); }
    const T* operator->() const { return &value_.get(); }
    operator const T&() const { return value_.get(); }
    friend bool operator==(const PublishedReadView& a, const T& b) { return a.get() == b; }

    // The value's publisher (the platform's `$name`): the current value at once, then every write.
    platform::Publisher<T> publisher() const { return value_.publisher(); }
    [[nodiscard]] platform::AnyCancellable sink(typename platform::Publisher<T>::Receiver receive) const {
        return value_.sink(std::move(receive));
    }

protected:
    void store(T value) {
        willChange_->send(std::monostate{});
        value_.set(std::move(value));
    }
    template <std::invocable<T&> F>
    decltype(auto) change(F&& f) {
        willChange_->send(std::monostate{});
        return value_.modify(std::forward<F>(f));
    }

private:
    platform::PassthroughSubject<std::monostate>* willChange_;
    platform::Published<T> value_;
};

template <class T>
class EnginePublished : public PublishedReadView<T> {
public:
    using PublishedReadView<T>::PublishedReadView;

private:
    friend class HalvexEngine;
    friend class HalvexEngineTestAccess;
    EnginePublished& operator=(T value) {
        this->store(std::move(value));
        return *this;
    }
    void set(T value) { this->store(std::move(value)); }
    template <std::invocable<T&> F>
    decltype(auto) modify(F&& f) {
        return this->change(std::forward<F>(f));
    }
};

template <class T>
class FollowedPublished : public PublishedReadView<T> {
public:
    using PublishedReadView<T>::PublishedReadView;

private:
    friend class HalvexEngine;
    friend class HalvexEngineTestAccess;
    void storeWithoutFollowUp(T value) { this->store(std::move(value)); }
};

}  // namespace halvex
