#pragma once
// One node of a rendered window: the node it came from, its identity, the environment facts the
// renderers and the inspector need, and its resolved children (a view's body, presented sheets and
// alerts, toolbar items, background and overlay content). Made by Window::render(); valid until the
// next render (which may keep it, with everything below it, when the view that made it need not
// make its body again). Main executor only.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/ColorScheme.h"
#include "Platform/UI/NodeData.h"

namespace platform::ui {

class View;

struct Element {
    std::string id;                        // identity path, unique in the window
    // A short name of the identity, the same for as long as the identity lives and never given to
    // another while it does: what the page names the element by. Empty for a group or view without
    // modifiers, which draws no box of its own.
    std::string key;
    std::shared_ptr<NodeData> node;
    Element* parent = nullptr;
    std::vector<std::unique_ptr<Element>> children;
    std::vector<std::unique_ptr<Element>> modifierContent;   // aligned with node->modifiers, null where none
    std::vector<std::unique_ptr<Element>> presented;         // shown sheets, covers, alerts, dialogs
    std::vector<std::unique_ptr<Element>> toolbar;
    std::vector<std::unique_ptr<Element>> contextMenu;
    ColorScheme colorScheme = ColorScheme::light;
    bool enabled = true;   // false under .disabled(true)
    bool hidden = false;   // under .hidden(), or a navigation level that another covers
    bool hitTesting = true;
    // Where it stands for the lazy stacks below it: inside a vertical scroll view, and inside one
    // anchored at its bottom with no lazy stack between (see Window::resolveLazy). A view's body made
    // again on its own is resolved where the view stands.
    bool inVerticalScroll = false;
    bool scrollsFromEnd = false;
    std::shared_ptr<View> owner;   // the view whose body made this node (kept alive by its actions' jobs)
    // The window looks into this element in every render: it or something below is a view, has
    // life-cycle hooks, presents layers, sets the preferred scheme or scrolls.
    bool watched = false;
    // A lazy stack or grid builds its first children only (Window::lazyStackNeeds): of its
    // `lazyTotal` children, the children of a plain group among them (what ForEach makes) counted
    // in its place, the first `lazyBuilt` are built (the last `lazyBuilt` for a column built from
    // its end, `lazyFromEnd`). `lazy` is false for one that builds them all (a lazy column outside
    // any vertical scroll view cannot know what the page shows of it).
    bool lazy = false;
    bool lazyFromEnd = false;
    std::size_t lazyBuilt = 0, lazyTotal = 0;
    // An element lives on in later renders while the body that made it need not be made again.
    // Holds the key for the identity; and what a renderer made of this element and all below it,
    // kept for the next render, dropped when anything below is made again (see HtmlRenderer).
    std::shared_ptr<const void> keyHold;
    mutable std::shared_ptr<const void> rendered;

    NodeKind kind() const { return node->kind; }
    // The text this element shows itself: a Text's string, a Label's or titled Button's title, a
    // field's placeholder, a Toggle's or Picker's title, an alert's title. Empty for containers.
    const std::string& ownText() const { return node->text; }
    // For a sheet: the first element of its content and the first elements below it through the
    // wrappers (components and groups), outermost first: where the content's sheet modifiers stand.
    std::vector<const Element*> sheetContent() const {
        std::vector<const Element*> chain;
        for (const Element* e = children.empty() ? nullptr : children.front().get(); e;) {
            chain.push_back(e);
            const bool wrapper = e->kind() == NodeKind::component || e->kind() == NodeKind::group;
            e = wrapper && !e->children.empty() ? e->children.front().get() : nullptr;
        }
        return chain;
    }
    // What a view of the app's own shows: through each view whose body is one element, to that
    // element. A press on the view, and whether it can be pressed, are its body's, as on the phone.
    const Element& shownBody() const {
        const Element* e = this;
        while (e->kind() == NodeKind::component && e->children.size() == 1) e = e->children.front().get();
        return *e;
    }
    Element& shownBody() { return const_cast<Element&>(static_cast<const Element&>(*this).shownBody()); }
    // A sheet whose content holds it open against a press outside and Esc.
    bool dismissHeld() const {
        for (const Element* e : sheetContent())
            if (e->node->interactiveDismissDisabled) return true;
        return false;
    }
};

}  // namespace platform::ui
