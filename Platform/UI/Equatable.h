#pragma once
// Values compared by equality whatever their type: AnyEquatable (the identity of task(id:) and
// onChange(of:), the further values of the environment), and the trait that tells whether a view's
// inputs can be compared at all (`comparableInput<T>`: values with ==, looking into containers;
// never an action, which cannot be compared). Any thread; a value is used by one thread at a time.
#include <array>
#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform::ui {

class AnyEquatable {
public:
    AnyEquatable() = default;
    template <class T>
    requires(!std::is_same_v<std::decay_t<T>, AnyEquatable>) AnyEquatable(T value)
        : holder_(std::make_shared<Holder<std::decay_t<T>>>(std::move(value))) {}  // NOLINT
    AnyEquatable(const char* text) : AnyEquatable(std::string(text)) {}            // NOLINT: by content
    bool operator==(const AnyEquatable& other) const {
        if (!holder_ || !other.holder_) return !holder_ && !other.holder_;
        return holder_ == other.holder_ || holder_->equals(*other.holder_);
    }
    template <class T>
    const T* get() const {
        auto h = dynamic_cast<const Holder<T>*>(holder_.get());
        return h ? &h->value : nullptr;
    }
    bool hasValue() const { return holder_ != nullptr; }

private:
    struct Base {
        virtual ~Base() = default;
        virtual bool equals(const Base&) const = 0;
    };
    template <class T>
    struct Holder : Base {
        explicit Holder(T v) : value(std::move(v)) {}
        bool equals(const Base& o) const override {
            auto other = dynamic_cast<const Holder*>(&o);
            return other && other->value == value;
        }
        T value;
    };
    std::shared_ptr<const Base> holder_;
};

// ---- comparable inputs ---------------------------------------------------------------------------

namespace detail {

template <class T>
struct ComparableInput : std::bool_constant<std::equality_comparable<T>> {};
// An action cannot be compared: a view handed one is made again with its parent.
template <class R, class... A>
struct ComparableInput<std::function<R(A...)>> : std::false_type {};
// Containers compare element by element, which needs elements that compare.
template <class T, class A>
struct ComparableInput<std::vector<T, A>> : ComparableInput<T> {};
template <class T>
struct ComparableInput<std::optional<T>> : ComparableInput<T> {};
template <class T, std::size_t N>
struct ComparableInput<std::array<T, N>> : ComparableInput<T> {};
template <class K, class V, class C, class A>
struct ComparableInput<std::map<K, V, C, A>>
    : std::bool_constant<ComparableInput<K>::value && ComparableInput<V>::value> {};
template <class K, class C, class A>
struct ComparableInput<std::set<K, C, A>> : ComparableInput<K> {};
template <class A, class B>
struct ComparableInput<std::pair<A, B>> : std::bool_constant<ComparableInput<A>::value && ComparableInput<B>::value> {};
template <class... T>
struct ComparableInput<std::tuple<T...>> : std::bool_constant<(ComparableInput<T>::value && ...)> {};

}  // namespace detail

// How a view keeps an input of type T to compare it later: texts (string literals, C strings) as
// std::string, by their characters; anything else as its decayed type.
template <class T>
using InputValue =
    std::conditional_t<std::is_convertible_v<std::decay_t<T>, const char*> && std::is_pointer_v<std::decay_t<T>>,
                       std::string, std::decay_t<T>>;

// Whether a view input of type T can tell an equal value from a changed one.
template <class T>
inline constexpr bool comparableInput = detail::ComparableInput<InputValue<T>>::value;

}  // namespace platform::ui
