#pragma once
// A walk over a window's element tree for the suites that read what a view built without a browser.
#include <functional>

#include "Platform/UI/Element.h"

namespace varnu::testing {

// Calls `action` on `element` and then on every element below it, in tree order: each child with
// what is below it, then the content of the element's modifiers (overlays, backgrounds); hidden
// elements too.
inline void visitTree(const platform::ui::Element& element,
                      const std::function<void(const platform::ui::Element&)>& action) {
    action(element);
    for (const auto& child : element.children) visitTree(*child, action);
    for (const auto& content : element.modifierContent) {
        if (content) visitTree(*content, action);
    }
}

}  // namespace varnu::testing
