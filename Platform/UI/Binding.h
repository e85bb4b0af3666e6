#pragma once
// A two-way connection to a value that lives elsewhere (view state, a model field): reading calls
// the getter, writing the setter. Copies share the same getter and setter. Main executor only,
// like the values it reaches.
#include <functional>
#include <memory>
#include <utility>

namespace platform::ui {

template <class T>
class Binding {
public:
    Binding() = default;
    Binding(std::function<T()> get, std::function<void(T)> set) : get_(std::move(get)), set_(std::move(set)) {}

    // A binding to a value that never changes; writes are dropped.
    static Binding constant(T value) {
        return Binding([value] { return value; }, [](T) {});
    }

    // Whether the binding was made with a getter (a default-made binding reads T{} and drops writes).
    bool valid() const { return static_cast<bool>(get_); }
    T get() const { return get_ ? get_() : T{}; }
    void set(T value) const {
        if (set_) set_(std::move(value));
    }
    T operator()() const { return get(); }

private:
    std::function<T()> get_;
    std::function<void(T)> set_;
};

}  // namespace platform::ui
