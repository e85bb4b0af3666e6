#pragma once
// The app model a window's root view made, for the screen harnesses that drive the app's root.
#include <functional>
#include <memory>
#include <typeindex>

#include "Platform/UI/Element.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu::testing {

// The AppModel of the first node of `window`'s tree (from the root, depth first) whose environment
// holds one: the one the root view made; null while none does.
inline std::shared_ptr<AppModel> appModelIn(const platform::ui::Window& window) {
    std::shared_ptr<AppModel> found;
    std::function<void(const platform::ui::Element&)> walk = [&](const platform::ui::Element& e) {
        if (found) return;
        for (const auto& [type, object] : e.node->environmentObjects) {
            if (type == std::type_index(typeid(AppModel))) found = std::static_pointer_cast<AppModel>(object);
        }
        for (const auto& c : e.children) walk(*c);
    };
    walk(window.root());
    return found;
}

}  // namespace varnu::testing
