#pragma once
// The base of every screen and component: a class whose `body()` returns its node tree. The
// window makes the body whenever the view's inputs, its state or what it observes change; it may
// call `body()` on a fresh instance each time (parents rebuild children), while `State` and
// `StateObject` fields keep their values for the view's identity (its place in the tree, its type
// and explicit ids). Main executor only.
//
// Equal inputs, no body: when a parent's new body hands a view the inputs the one on screen has
// (made with `view<V>(args...)`, every argument comparable with ==, or a `sameInputs` of its own),
// in the same environment, and nothing it holds or observes changed, the window keeps what its last
// body made and does not call `body()`. A body therefore reads only its inputs, its state, its
// environment and what it observes. An argument that cannot be compared (an action that captures
// values, a node) makes the view again with its parent; a view handed one may say in `sameInputs`
// which inputs count.
//
//     class Counter : public platform::ui::View {
//     public:
//         platform::ui::Node body() override {
//             return Button("Count " + std::to_string(count.get()), [this] { count = count.get() + 1; });
//         }
//     private:
//         platform::ui::State<int> count{this, 0};
//     };
#include <functional>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "Platform/UI/EnvironmentValues.h"
#include "Platform/UI/Node.h"

namespace platform::ui {

class StateSlot;
class Window;

class View : public std::enable_shared_from_this<View> {
public:
    View();
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    virtual Node body() = 0;

    // Whether this instance, made by a parent's new body, has the inputs of `previous`, the instance
    // of the same type at the same identity whose body is on screen. By default: the arguments that
    // `view<V>(args...)` was given, when every one of them compares with ==; false otherwise.
    virtual bool sameInputs(const View& previous) const;

    // Used by view<V>(): records the arguments the view was made with, for sameInputs.
    template <class... Inputs>
    void recordInputs(Inputs&&... inputs) {
        inputs_ = std::make_shared<RecordedInputs<InputValue<Inputs>...>>(std::forward<Inputs>(inputs)...);
    }

protected:
    // The environment of the last body made by this instance (colour scheme, scene phase, ...).
    const EnvironmentValues& environment() const;
    // The environment object of type T put in place by an ancestor; throws std::logic_error when
    // there is none, as the platform stops the app then.
    template <class T>
    std::shared_ptr<T> environmentObject() const {
        return std::static_pointer_cast<T>(environmentObjectErased(typeid(T)));
    }
    // Renders the window again whenever `source` publishes after this body: a model's
    // platform::Published field, a subject or a platform::Publisher (anything with `sink(receiver)`
    // returning a cancellable). Returns `source`, so a body reads `observe(model->phase).get()`.
    // The subscription is renewed with every body and ends with the view's identity; the value a
    // source hands a new subscriber at once does not count as a change.
    template <class Source>
    const Source& observe(const Source& source) {
        observeErased([&source](std::function<void()> changed) -> std::shared_ptr<void> {
            auto token = source.sink([changed](const auto&) { changed(); });
            return std::make_shared<decltype(token)>(std::move(token));
        });
        return source;
    }
    // A temporary source (`model->events.publisher()`) is kept until it is subscribed.
    template <class Source>
        requires(!std::is_lvalue_reference_v<Source>)
    void observe(Source&& source) {
        auto kept = std::make_shared<Source>(std::move(source));
        observeErased([kept](std::function<void()> changed) -> std::shared_ptr<void> {
            auto token = kept->sink([changed](const auto&) { changed(); });
            return std::make_shared<decltype(token)>(std::move(token));
        });
    }
    // `subscribe(changed)` subscribes `changed` and returns what keeps the subscription alive.
    void observeErased(std::function<std::shared_ptr<void>(std::function<void()>)> subscribe);

private:
    friend class StateSlot;
    friend class Window;
    std::shared_ptr<void> environmentObjectErased(const std::type_info& type) const;

    struct InputsBase {
        virtual ~InputsBase() = default;
        virtual bool equals(const InputsBase& other) const = 0;
    };
    template <class... T>
    struct RecordedInputs : InputsBase {
        template <class... A>
        explicit RecordedInputs(A&&... a) : values(std::forward<A>(a)...) {}
        bool equals(const InputsBase& other) const override {
            auto o = dynamic_cast<const RecordedInputs*>(&other);
            return o && o->values == values;
        }
        std::tuple<T...> values;
    };
    std::shared_ptr<const InputsBase> inputs_;
    // Set by the window: marks the view's identity as changed (its body must be made again), and
    // the window's record of the identity.
    std::shared_ptr<bool> invalidated_;
    std::weak_ptr<void> mount_;

    std::vector<StateSlot*> slots_;
    std::shared_ptr<const EnvironmentValues> environment_;
    // Subscription requests of the current body, taken by the window after the body.
    std::vector<std::function<std::shared_ptr<void>(std::function<void()>)>> observations_;
};

}  // namespace platform::ui
