/*
 * Walks the element tree of a window to answer queries, and sends events to the window by element
 * id. The searches share one recursive walk and hand back ids instead of pointers, so a result can
 * be looked up again after a render has changed the tree. An event method calls the window, runs
 * the pending work through settle(), then returns what the window answered. Because of that order,
 * a query made after an event sees the state the event led to. The by... lookups build on the
 * find... ones and turn a miss into an InspectorError.
 */
#include "Platform/UI/Inspector.h"

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/OutlineRenderer.h"
#include "Platform/UI/Window.h"

namespace platform::ui {

namespace {

// Visits an element before what hangs on it: modifier content, then children, toolbar and
// presented layers. A true from `f` ends the whole walk, which is how the find calls get the first
// match; callers that collect return false throughout.
template <class F>
bool visit(const Element& e, const F& f, bool includeHidden = false) {
    // Returning here skips the whole subtree, so a visible child of a hidden element is not found
    // either unless includeHidden is set.
    if (e.hidden && !includeHidden) return false;
    if (f(e)) return true;
    for (const auto& m : e.modifierContent) {
        if (m && visit(*m, f, includeHidden)) return true;
    }
    for (const auto& child : e.children) {
        if (visit(*child, f, includeHidden)) return true;
    }
    for (const auto& item : e.toolbar) {
        if (visit(*item, f, includeHidden)) return true;
    }
    for (const auto& layer : e.presented) {
        if (visit(*layer, f, includeHidden)) return true;
    }
    return false;
}

// Limits text searches to kinds whose own text a person reads as text or title. Other kinds may
// keep something else in the same field: a file importer, for instance, stores its accepted types
// there.
bool showsText(const Element& e) {
    switch (e.kind()) {
        case NodeKind::text:
        case NodeKind::label:
        case NodeKind::button:
        case NodeKind::navigationLink:
        case NodeKind::toggle:
        case NodeKind::picker:
        case NodeKind::textField:
        case NodeKind::secureField:
        case NodeKind::textEditor:
        case NodeKind::alert:
        case NodeKind::confirmationDialog: return !e.ownText().empty();
        default: return false;
    }
}

// Reads the length of a UTF-8 sequence from its first byte: 0xC3 >> 5 is 0x6, so 2 bytes; 0xE2 >>
// 4 is 0xE, so 3; 0xF0 >> 3 is 0x1E, so 4. A stray continuation byte counts as 1, so type() moves
// forward on malformed text too.
std::size_t codePointLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if ((lead >> 3) == 0x1E) return 4;
    return 1;
}

}  // namespace

// Settles at once, so the first query already sees the result of work that was scheduled before
// the inspector existed.
Inspector::Inspector(Window& window, std::function<void()> runUntilIdle)
    : window_(window), runUntilIdle_(std::move(runUntilIdle)) {
    settle();
}

// A given runUntilIdle takes precedence. Without one the window's executor has to be a
// MainExecutor, since that is the type whose runUntilIdle can be called here; another executor
// throws.
void Inspector::settle() {
    if (runUntilIdle_) {
        runUntilIdle_();
        return;
    }
    auto* main = dynamic_cast<MainExecutor*>(&window_.executor());
    if (!main) throw InspectorError("the window runs on another executor: give the inspector a runUntilIdle");
    main->runUntilIdle();
}

std::optional<NodeRef> Inspector::findText(const std::string& text, bool includeHidden) const {
    std::optional<NodeRef> found;
    visit(
        window_.root(),
        [&](const Element& e) {
            if (showsText(e) && e.ownText() == text) {
                found = NodeRef{e.id};
                return true;
            }
            return false;
        },
        includeHidden);
    return found;
}

std::optional<NodeRef> Inspector::findIdentifier(const std::string& identifier, bool includeHidden) const {
    std::optional<NodeRef> found;
    visit(
        window_.root(),
        [&](const Element& e) {
            if (e.node->identifier() == identifier) {
                found = NodeRef{e.id};
                return true;
            }
            return false;
        },
        includeHidden);
    return found;
}

std::vector<NodeRef> Inspector::findAll(NodeKind kind, bool includeHidden) const {
    std::vector<NodeRef> all;
    visit(
        window_.root(),
        [&](const Element& e) {
            if (e.kind() == kind) all.push_back(NodeRef{e.id});
            return false;
        },
        includeHidden);
    return all;
}

std::vector<std::string> Inspector::texts() const {
    std::vector<std::string> all;
    visit(window_.root(), [&](const Element& e) {
        auto k = e.kind();
        // Buttons are not collected themselves. The title of a titled button still appears,
        // because such a button has a Text child that the walk reaches.
        if ((k == NodeKind::text || k == NodeKind::label) && !e.ownText().empty()) all.push_back(e.ownText());
        return false;
    });
    return all;
}

NodeRef Inspector::byText(const std::string& text) const {
    if (auto ref = findText(text)) return *ref;
    throw InspectorError("no element shows \"" + text + "\" in:\n" + outline());
}

NodeRef Inspector::byIdentifier(const std::string& identifier) const {
    if (auto ref = findIdentifier(identifier)) return *ref;
    throw InspectorError("no element has identifier \"" + identifier + "\" in:\n" + outline());
}

// The reference is for use at once; after an event, look the element up again by its NodeRef.
const Element& Inspector::element(const NodeRef& ref) const {
    if (const Element* e = window_.element(ref.id)) return *e;
    throw InspectorError("element " + ref.id + " is gone");
}

bool Inspector::exists(const NodeRef& ref) const { return window_.element(ref.id) != nullptr; }

bool Inspector::isEnabled(const NodeRef& ref) const { return element(ref).shownBody().enabled; }

bool Inspector::isHidden(const NodeRef& ref) const { return element(ref).hidden; }

std::string Inspector::value(const NodeRef& ref) const {
    const Element& e = element(ref);
    switch (e.kind()) {
        case NodeKind::textField:
        case NodeKind::secureField:
        case NodeKind::textEditor:
        case NodeKind::picker:
        // For these kinds the current value lives in the binding: typed text, the picked tag or
        // the selected tab. The node's own text is something else, such as a field's placeholder
        // or a picker's title.
        case NodeKind::tabView: return e.node->textBinding.get();
        default: return e.ownText();
    }
}

// Climbs from the given element to the nearest enclosing toggle, so a reference to the label text
// inside a toggle works as well.
bool Inspector::isOn(const NodeRef& ref) const {
    const Element* e = &element(ref);
    while (e && e->kind() != NodeKind::toggle) e = e->parent;
    if (!e) throw InspectorError(ref.id + " is no toggle");
    return e->node->boolBinding.get();
}

std::vector<std::string> Inspector::layerTitles() const {
    std::vector<std::string> titles;
    for (const Element* layer : window_.presentedLayers()) {
        // A layer without text gives just its kind, as in "Sheet"; an alert whose text is "Delete"
        // gives "Alert:Delete".
        titles.push_back(std::string(rawValue(layer->kind())) + (layer->ownText().empty() ? "" : ":" + layer->ownText()));
    }
    return titles;
}

std::optional<NodeRef> Inspector::topLayer() const {
    const auto& layers = window_.presentedLayers();
    if (layers.empty()) return std::nullopt;
    return NodeRef{layers.back()->id};
}

bool Inspector::tap(const NodeRef& ref) {
    bool taken = window_.tap(ref.id);
    settle();
    return taken;
}

bool Inspector::tap(const std::string& text) { return tap(byText(text)); }

bool Inspector::submit(const NodeRef& ref) {
    bool taken = window_.submit(ref.id);
    settle();
    return taken;
}

bool Inspector::type(const NodeRef& ref, const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = codePointLength(static_cast<unsigned char>(text[i]));
        const Element* e = window_.element(ref.id);
        if (!e) return false;
        // The text is read again for each character, because settling after the previous one may
        // have run actions that changed it. Typing "ab" after "x" sends "xa" and then, if nothing
        // else changed it, "xab".
        std::string current = e->node->textBinding.get();
        if (!window_.setText(ref.id, current + text.substr(i, n))) return false;
        settle();
        i += n;
    }
    return true;
}

bool Inspector::replaceText(const NodeRef& ref, const std::string& text) {
    bool taken = window_.setText(ref.id, text);
    settle();
    return taken;
}

bool Inspector::toggle(const NodeRef& ref) {
    bool on = isOn(ref);
    bool taken = window_.setToggle(ref.id, !on);
    settle();
    return taken;
}

bool Inspector::pick(const NodeRef& ref, const std::string& tag) {
    bool taken = window_.select(ref.id, tag);
    settle();
    return taken;
}

bool Inspector::slide(const NodeRef& ref, double value) {
    bool taken = window_.setValue(ref.id, value);
    settle();
    return taken;
}

bool Inspector::pickFile(const NodeRef& ref, const std::string& bytes, const std::string& name) {
    bool taken = window_.pickFile(ref.id, bytes, name);
    settle();
    return taken;
}

bool Inspector::dismissTopLayer() {
    auto layer = topLayer();
    if (!layer) return false;
    bool taken = window_.dismissPresentation(layer->id);
    settle();
    return taken;
}

bool Inspector::navigateBack() {
    std::string stack;
    visit(window_.root(), [&](const Element& e) {
        // More than one child means there is a level above the root to leave. The walk goes on
        // after a match, so a later one replaces an earlier one, and a stack nested in another
        // comes after it in tree order.
        if (e.kind() == NodeKind::navigationStack && e.children.size() > 1 && window_.reachable(e)) stack = e.id;
        return false;
    });
    if (stack.empty()) return false;
    bool taken = window_.navigateBack(stack);
    settle();
    return taken;
}

bool Inspector::contextMenuItem(const NodeRef& ref, const std::string& title) {
    bool taken = window_.performContextMenuItem(ref.id, title);
    settle();
    return taken;
}

bool Inspector::accessibilityAction(const NodeRef& ref, const std::string& name) {
    bool taken = window_.performAccessibilityAction(ref.id, name);
    settle();
    return taken;
}

bool Inspector::longPress(const NodeRef& ref) {
    bool taken = window_.longPress(ref.id);
    settle();
    return taken;
}

bool Inspector::pasteImage(const NodeRef& ref, const std::string& bytes) {
    bool taken = window_.pasteImage(ref.id, bytes);
    settle();
    return taken;
}

bool Inspector::setVisible(const NodeRef& ref, bool isVisible) {
    bool taken = window_.visibilityChanged(ref.id, isVisible);
    settle();
    return taken;
}

bool Inspector::scrollLazyStack(const NodeRef& ref, std::size_t count) {
    // The stack itself or the first one inside it, in tree order.
    std::vector<const Element*> pending{&element(ref)};
    while (!pending.empty()) {
        const Element* e = pending.back();
        pending.pop_back();
        if (e->lazy) {
            const bool taken = window_.lazyStackNeeds(e->id, count);
            settle();
            return taken;
        }
        // Children are pushed last to first, so the first child is popped next and the search
        // keeps tree order.
        for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) {
            if (*it) pending.push_back(it->get());
        }
    }
    return false;
}

void Inspector::showKeyboard() {
    // Both events are posted before settling, with "will" ahead of "did", so the handlers'
    // follow-up work runs after the pair has been sent.
    window_.postKeyboard(KeyboardEvent::willShow);
    window_.postKeyboard(KeyboardEvent::didShow);
    settle();
}

void Inspector::hideKeyboard() {
    window_.postKeyboard(KeyboardEvent::willHide);
    window_.postKeyboard(KeyboardEvent::didHide);
    settle();
}

std::string Inspector::outline() const { return OutlineRenderer::render(window_); }

}  // namespace platform::ui
