#pragma once
// Private to Platform/UI: the window's page as a tree of nodes, which the HTML renderer makes, the
// window host keeps per open page, writes as HTML and compares to send a page only what changed.
//
// A node is an element (name, attributes, children) or a text. An element with a `data-id` is
// keyed: that value names it on the page, unique in the page. Nodes are immutable once built and
// shared between trees (a part of the window that did not change is the same node in the next
// tree), so two trees are compared in the time their differences take. Built on the window's
// executor; read from any thread.
//
// The operations (JSON arrays, applied in order by the page script, web/client.js):
//   ["a", target, name, value]     set an attribute (value null: remove it)
//   ["t", target, text]            set the characters of a text node
//   ["p", target, html]            make the element `target` (null: the children of #root) look like
//                                  `html`, keeping the elements that keep their keys (morphing)
//   ["i", parent, before, html]    insert the elements of `html` into `parent` before its child
//                                  keyed `before` (null: at the end)
//   ["m", parent, key, before]     move the child keyed `key` of `parent` before the child `before`
//   ["d", parent, key]             remove the child keyed `key` of `parent`
// A target is a key, null (the #root element), or a path [key or null, i, j, ...]: the child node i
// of the keyed element (or of #root), its child j, and so on. Paths cross only children lists that
// keep their shape in the change, so every index holds in the page before the change; removals come
// first. An element marked owned (`data-owned`) is the page's while its key lives: no operation
// touches it or anything in it, and morphing keeps it as it is.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::ui {

class Style;

struct PageNode {
    std::string name;  // element name; empty for a text
    std::string key;   // the value of its data-id; empty when positional
    // Attributes in order (data-id among them), names unique; an empty value is written bare.
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;  // a text's characters; the inner markup of an opaque element
    std::vector<std::shared_ptr<const PageNode>> children;
    bool isVoid = false;  // no content and no end tag (<input>, <img>)
    bool opaque = false;  // inner markup kept whole (an SVG chart): compared and replaced as a whole
    bool owned = false;   // drawn once; the page's own while its key lives
};
using PageNodePtr = std::shared_ptr<const PageNode>;
using PageFragment = std::vector<PageNodePtr>;

// Builds one element; text and attribute values are taken as characters (made well-formed UTF-8),
// never as markup.
class PageElement {
public:
    explicit PageElement(std::string_view name);

    PageElement& attr(std::string_view name, std::string_view value);  // "data-id" also sets the key
    PageElement& attr(std::string_view name, const std::string& value) { return attr(name, std::string_view(value)); }
    PageElement& attr(std::string_view name, const char* value) { return attr(name, std::string_view(value)); }
    PageElement& attr(std::string_view name, double value);  // as %g
    // A boolean attribute ("disabled"), present only when `on`.
    PageElement& flag(std::string_view name, bool on = true);
    // Class names (space separated), written as one class attribute before the others.
    PageElement& cls(std::string_view names);
    PageElement& style(const Style& style);
    PageElement& text(std::string_view text);
    PageElement& child(PageNodePtr node);
    PageElement& child(const PageElement& element) { return child(element.build()); }
    PageElement& children(const PageFragment& nodes);
    // Inner markup made by another markup builder (SVG), kept whole.
    PageElement& markup(std::string markup);
    PageElement& empty();
    PageElement& owned();

    PageNodePtr build() const&;
    PageNodePtr build() &&;  // takes what the builder holds

private:
    PageNode node_;
    std::string classes_, style_;
};

// Text made well-formed UTF-8 (each ill-formed sequence becomes U+FFFD).
std::string wellFormedUTF8(std::string_view text);

void appendHTML(std::string& out, const PageNode& node);
std::string html(const PageFragment& nodes);

// The operations that turn a page showing `before` (the children of #root) into one showing
// `after`, as the items of a JSON array (comma separated, without brackets; empty when the two are
// the same page).
std::string pageOperations(const PageFragment& before, const PageFragment& after);

// `text` as a JSON string literal (text is well-formed UTF-8).
void appendJSONString(std::string& out, std::string_view text);

}  // namespace platform::ui
