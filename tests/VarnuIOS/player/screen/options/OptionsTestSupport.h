#pragma once
// What the options suites share: a window with an inspector on a main executor, and readers of a
// rendered row (its mark, whether it may be tapped).
#include <functional>
#include <memory>
#include <string>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Node.h"
#include "Platform/UI/NodeData.h"
#include "Platform/UI/Window.h"

namespace varnu::testing {

struct OptionsWindow {
    platform::MainExecutor executor;
    std::unique_ptr<platform::ui::Window> window;
    std::unique_ptr<platform::ui::Inspector> inspector;

    void show(platform::ui::Node root) {
        window = std::make_unique<platform::ui::Window>(std::move(root), &executor);
        inspector = std::make_unique<platform::ui::Inspector>(*window, [this] { executor.runUntilIdle(); });
        inspector->settle();
    }
    ~OptionsWindow() {
        inspector.reset();
        window.reset();
        executor.runUntilIdle();
    }
    platform::ui::Inspector& ui() { return *inspector; }

    // The button around the element showing `text`, or null.
    const platform::ui::Element* buttonOf(const std::string& text) const {
        auto ref = inspector->findText(text);
        if (!ref) return nullptr;
        const platform::ui::Element* e = &inspector->element(*ref);
        while (e && e->kind() != platform::ui::NodeKind::button) e = e->parent;
        return e;
    }
    static bool holdsSymbol(const platform::ui::Element& e, const std::string& symbol) {
        if (e.kind() == platform::ui::NodeKind::image && e.node->systemImage == symbol) return true;
        for (const auto& child : e.children)
            if (holdsSymbol(*child, symbol)) return true;
        return false;
    }
    // Whether the row showing `text` carries the mark `symbol`.
    bool marked(const std::string& text, const std::string& symbol = "checkmark") const {
        auto button = buttonOf(text);
        return button && holdsSymbol(*button, symbol);
    }
};

}  // namespace varnu::testing
