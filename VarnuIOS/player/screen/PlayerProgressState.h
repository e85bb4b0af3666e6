#pragma once
// PlayerProgressState: a field of the player screen that moves with the playback (the snapshot
// shown, the position), ten times a second while a film plays. It is kept as a State is (its value
// lives as long as the screen's identity, every instance reads and writes the same storage), but a
// write makes the screen's body again only when `bodyChanges(before, after)` says that what the
// body itself shows of it changed; every write reaches the views that observe the field
// (`observe(screen->field)` in their bodies), which make their own bodies again: the timeline and
// its time labels, not the whole screen. Main executor only.
#include <functional>
#include <memory>
#include <utility>

#include "Platform/Combine/Published.h"
#include "Platform/UI/State.h"

namespace varnu {

template <class T>
class PlayerProgressState : public platform::ui::StateSlot {
public:
    using BodyChanges = std::function<bool(const T& before, const T& after)>;

    // Without `bodyChanges` no write makes the owner's body again.
    PlayerProgressState(platform::ui::View* owner, T initial, BodyChanges bodyChanges = {})
        : StateSlot(owner), box_(std::make_shared<Box>(std::move(initial))), bodyChanges_(std::move(bodyChanges)) {}

    const T& get() const { return box_->value.get(); }
    const T& operator*() const { return box_->value.get(); }
    const T* operator->() const { return &box_->value.get(); }
    void set(T value) const {
        const bool shown = bodyChanges_ && bodyChanges_(box_->value.get(), value);
        box_->value = std::move(value);
        if (shown) box_->changed();
    }
    PlayerProgressState& operator=(T value) {
        set(std::move(value));
        return *this;
    }
    // Every write, the current value first (View::observe does not count that one as a change).
    [[nodiscard]] platform::AnyCancellable sink(typename platform::Publisher<T>::Receiver receive) const {
        return box_->value.sink(std::move(receive));
    }
    // The same writes as a publisher, for a view made by the owner's body to follow.
    platform::Publisher<T> publisher() const {
        std::weak_ptr<Box> weak = box_;
        return platform::Publisher<T>([weak](typename platform::Publisher<T>::Receiver receive) {
            auto box = weak.lock();
            return box ? box->value.sink(std::move(receive)) : platform::AnyCancellable();
        });
    }

private:
    struct Box : platform::ui::StateStorage {
        explicit Box(T v) : value(std::move(v)) {}
        platform::Published<T> value;
    };
    std::shared_ptr<platform::ui::StateStorage> storage() override { return box_; }
    void adopt(std::shared_ptr<platform::ui::StateStorage> storage) override {
        box_ = std::static_pointer_cast<Box>(storage);
    }
    std::shared_ptr<Box> box_;
    BodyChanges bodyChanges_;
};

}  // namespace varnu
