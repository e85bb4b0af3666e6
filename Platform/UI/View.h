#pragma once
// The base of every screen and component: a class whose `body()` returns its node tree. The
// window makes the body whenever the view's inputs, its state or what it observes change; it may
// call `body()` on a fresh instance each time (parents rebuild children), while `State` and
// `StateObject` fields keep their values for the view's identity (its place in the tree, its type
// and explicit ids). Main executor only.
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

    std::vector<StateSlot*> slots_;
    std::shared_ptr<const EnvironmentValues> environment_;
    // Subscription requests of the current body, taken by the window after the body.
    std::vector<std::function<std::shared_ptr<void>(std::function<void()>)>> observations_;
};

}  // namespace platform::ui
