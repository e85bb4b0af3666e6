#pragma once
// View state: `State<T>` (a value) and `StateObject<T>` (a model made once) as fields of a View.
// Each registers with its view on construction (`State<bool> showLogout{this, false};`). The first
// time the window installs a view at an identity, the fields' own storage becomes the identity's;
// later instances at the same identity take over that storage, so values survive re-renders and
// a StateObject's factory runs once. Writing a State makes the window render again. Main executor
// only.
#include <functional>
#include <memory>
#include <utility>

#include "Platform/UI/Binding.h"

namespace platform::ui {

class View;
class Window;

// Storage shared by all instances of one view identity.
class StateStorage {
public:
    virtual ~StateStorage() = default;
    void changed() const {
        if (invalidate) invalidate();
    }
    std::function<void()> invalidate;   // set by the window: schedules a render
};

class StateSlot {
public:
    explicit StateSlot(View* owner);
    virtual ~StateSlot() = default;
    StateSlot(const StateSlot&) = delete;
    StateSlot& operator=(const StateSlot&) = delete;

private:
    friend class Window;
    // The storage this field holds now (made on first use: a StateObject calls its factory here).
    virtual std::shared_ptr<StateStorage> storage() = 0;
    // Takes over the storage of the view's identity.
    virtual void adopt(std::shared_ptr<StateStorage> storage) = 0;
    // Whether the value read by the last body has changed by another way than this field's own
    // writes (which render by themselves): a setting stored by another screen.
    virtual bool changedElsewhere() const { return false; }
};

template <class T>
class State : public StateSlot {
public:
    State(View* owner, T initial = T{}) : StateSlot(owner), box_(std::make_shared<Box>(std::move(initial))) {}

    const T& get() const { return box_->value; }
    const T& operator*() const { return box_->value; }
    const T* operator->() const { return &box_->value; }
    void set(T value) const {
        box_->value = std::move(value);
        box_->changed();
    }
    State& operator=(T value) {
        set(std::move(value));
        return *this;
    }
    // A binding that stays valid after this instance is replaced.
    Binding<T> binding() const {
        auto box = box_;
        return Binding<T>([box] { return box->value; },
                          [box](T value) {
                              box->value = std::move(value);
                              box->changed();
                          });
    }

private:
    struct Box : StateStorage {
        explicit Box(T v) : value(std::move(v)) {}
        T value;
    };
    std::shared_ptr<StateStorage> storage() override { return box_; }
    void adopt(std::shared_ptr<StateStorage> storage) override { box_ = std::static_pointer_cast<Box>(storage); }
    std::shared_ptr<Box> box_;
};

template <class T>
class StateObject : public StateSlot {
public:
    StateObject(View* owner, std::function<std::shared_ptr<T>()> make)
        : StateSlot(owner), make_(std::move(make)), box_(std::make_shared<Box>()) {}

    // The model; null only before the window installed the view.
    const std::shared_ptr<T>& get() const { return box_->object; }
    T* operator->() const { return box_->object.get(); }
    T& operator*() const { return *box_->object; }

private:
    struct Box : StateStorage {
        std::shared_ptr<T> object;
    };
    std::shared_ptr<StateStorage> storage() override {
        if (!box_->object && make_) box_->object = make_();
        return box_;
    }
    void adopt(std::shared_ptr<StateStorage> storage) override { box_ = std::static_pointer_cast<Box>(storage); }
    std::function<std::shared_ptr<T>()> make_;
    std::shared_ptr<Box> box_;
};

}  // namespace platform::ui
