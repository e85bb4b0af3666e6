#pragma once
// Drives a Window in tests: finds elements by text, accessibility identifier or kind, reads their
// state and sends them taps, typing, toggles and picks, then lets the window's executor run until
// idle. Elements are named by NodeRef (their identity), which stays valid across renders while the
// element exists. Test code only; main executor only.
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/UI/Node.h"

namespace platform::ui {

class Window;
struct Element;

struct NodeRef {
    std::string id;
    bool operator==(const NodeRef&) const = default;
};

class InspectorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Inspector {
public:
    // `runUntilIdle` drives the executor the window runs on; default: the main executor's runUntilIdle.
    explicit Inspector(Window& window, std::function<void()> runUntilIdle = {});

    // Runs scheduled work (renders, life-cycle actions, tasks) until none is left.
    void settle();

    // ---- queries over what is on screen; hidden elements and covered navigation levels count
    // only with `includeHidden`
    // The first element, in tree order, that shows `text` itself (see Element::ownText).
    std::optional<NodeRef> findText(const std::string& text, bool includeHidden = false) const;
    std::optional<NodeRef> findIdentifier(const std::string& identifier, bool includeHidden = false) const;
    std::vector<NodeRef> findAll(NodeKind kind, bool includeHidden = false) const;
    // All texts shown, in tree order (Text, Label, titled Buttons).
    std::vector<std::string> texts() const;
    bool hasText(const std::string& text) const { return findText(text).has_value(); }
    // As the find calls, but throw InspectorError with the outline when nothing matches.
    NodeRef byText(const std::string& text) const;
    NodeRef byIdentifier(const std::string& identifier) const;

    const Element& element(const NodeRef& ref) const;   // throws InspectorError when gone
    bool exists(const NodeRef& ref) const;
    bool isEnabled(const NodeRef& ref) const;
    bool isHidden(const NodeRef& ref) const;
    // The text of a field, the title of a control, the string of a Text.
    std::string value(const NodeRef& ref) const;
    bool isOn(const NodeRef& ref) const;                 // toggles
    std::vector<std::string> layerTitles() const;        // presented layers, outermost first
    std::optional<NodeRef> topLayer() const;

    // ---- events; each settles afterwards and returns whether the element took the event
    bool tap(const NodeRef& ref);
    bool tap(const std::string& text);
    // Types `text` one character (code point) at a time after the field's current text.
    bool type(const NodeRef& ref, const std::string& text);
    // Replaces the whole text (a paste over a selection).
    bool replaceText(const NodeRef& ref, const std::string& text);
    // The return key in a text field.
    bool submit(const NodeRef& ref);
    bool toggle(const NodeRef& ref);
    bool pick(const NodeRef& ref, const std::string& tag);
    bool slide(const NodeRef& ref, double value);
    // The person chooses a file holding `bytes` with a file importer.
    bool pickFile(const NodeRef& ref, const std::string& bytes, const std::string& name = {});
    bool dismissTopLayer();
    bool navigateBack();                                   // the innermost visible stack
    bool contextMenuItem(const NodeRef& ref, const std::string& title);
    bool accessibilityAction(const NodeRef& ref, const std::string& name);
    // A press held long enough over a node that listens with onLongPressGesture.
    bool longPress(const NodeRef& ref);
    // A picture holding `bytes` pasted into a field that listens with onPasteImage.
    bool pasteImage(const NodeRef& ref, const std::string& bytes);
    // The page reports the node (one that listens with onScrollVisibilityChange) in or out of view.
    bool setVisible(const NodeRef& ref, bool isVisible);
    // The page scrolled the lazy stack or grid `ref` (or the first one inside it that builds lazily)
    // so far that it needs its first `count` children built; false when there is none or it has them.
    bool scrollLazyStack(const NodeRef& ref, std::size_t count);
    void showKeyboard();
    void hideKeyboard();

    std::string outline() const;

private:
    Window& window_;
    std::function<void()> runUntilIdle_;
};

}  // namespace platform::ui
