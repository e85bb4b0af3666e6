#pragma once
// A view field bound to a persisted setting (the platform's stored-setting property): reads come
// from the settings store each time, so the view shows what any writer stored; writes store the
// value and render the window again. T is bool, an integer type, double or std::string. The store
// is UserDefaults::standard() unless one is given (tests). Main executor only.
//
//     AppStorage<std::string> appearance{this, "varnu.appearance.mode", "dark"};
#include <optional>
#include <string>
#include <type_traits>

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/State.h"

namespace platform::ui {

template <class T>
class AppStorage : public StateSlot {
public:
    AppStorage(View* owner, std::string key, T defaultValue, UserDefaults* store = nullptr)
        : StateSlot(owner), key_(std::move(key)), default_(std::move(defaultValue)), store_(store), box_(std::make_shared<Box>()) {}

    // The stored value, or the default when the key is missing.
    T get() const {
        T value = read();
        box_->seen = value;
        return value;
    }
    T operator*() const { return get(); }

    void set(const T& value) const {
        UserDefaults& d = defaults();
        if constexpr (std::is_same_v<T, bool>) {
            d.setBool(key_, value);
        } else if constexpr (std::is_integral_v<T>) {
            d.setInteger(key_, static_cast<std::int64_t>(value));
        } else if constexpr (std::is_floating_point_v<T>) {
            d.setDouble(key_, static_cast<double>(value));
        } else {
            d.setString(key_, value);
        }
        box_->changed();
    }
    AppStorage& operator=(const T& value) {
        set(value);
        return *this;
    }

    // A binding that stays valid after this instance is replaced.
    Binding<T> binding() const {
        auto box = box_;
        UserDefaults* store = &defaults();
        std::string key = key_;
        T fallback = default_;
        return Binding<T>(
            [store, key, fallback] {
                AppStorage reader(nullptr, key, fallback, store);
                return reader.get();
            },
            [store, key, fallback, box](T value) {
                AppStorage writer(nullptr, key, fallback, store);
                writer.box_ = box;
                writer.set(value);
            });
    }

    const std::string& key() const { return key_; }

private:
    struct Box : StateStorage {
        std::optional<T> seen;  // what the last read of this identity gave
    };
    UserDefaults& defaults() const { return store_ ? *store_ : UserDefaults::standard(); }
    T read() const {
        UserDefaults& d = defaults();
        if (!d.contains(key_)) return default_;
        if constexpr (std::is_same_v<T, bool>) {
            return d.boolForKey(key_);
        } else if constexpr (std::is_integral_v<T>) {
            return static_cast<T>(d.integerForKey(key_));
        } else if constexpr (std::is_floating_point_v<T>) {
            return static_cast<T>(d.doubleForKey(key_));
        } else {
            static_assert(std::is_same_v<T, std::string>, "AppStorage holds bool, integers, double or std::string");
            return d.stringForKey(key_).value_or(default_);
        }
    }
    std::shared_ptr<StateStorage> storage() override { return box_; }
    void adopt(std::shared_ptr<StateStorage> storage) override { box_ = std::static_pointer_cast<Box>(storage); }
    bool changedElsewhere() const override { return box_->seen && *box_->seen != read(); }

    std::string key_;
    T default_;
    UserDefaults* store_;
    std::shared_ptr<Box> box_;
};

}  // namespace platform::ui
