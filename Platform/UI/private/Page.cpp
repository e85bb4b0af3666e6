/*
 * Builds immutable page nodes, writes them as HTML and works out the operations that turn one tree
 * into the next. PageElement gathers an element's parts, makes its text and attribute values
 * well-formed UTF-8, and build() moves them into a shared node. pageOperations walks both trees
 * with a Differ, which skips a subtree held by the same pointer in both; reusing unchanged nodes
 * is what keeps the walk short. Keyed lists are matched by key, lists of equal shape by position,
 * and other lists are sent again as HTML. Child indices must agree with the browser's own, so
 * adjacent texts are merged while building.
 */
#include "Platform/UI/private/Page.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "Platform/UI/private/Markup.h"

namespace platform::ui {

namespace {

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at `i`, or 0.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A stray continuation byte, C0, C1 and F5 to FF can start no well-formed sequence and give 0.
    const std::size_t n = c < 0x80                 ? 1
                          : c >= 0xC2 && c <= 0xDF ? 2
                          : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4
                                                   : 0;
    if (n == 0 || i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if (!isContinuation(text[i + k])) return 0;
    }
    if (n > 1) {
        const unsigned char d = static_cast<unsigned char>(text[i + 1]);
        // Four lead bytes narrow the range of the second byte: E0 and F0 to refuse overlong forms,
        // ED to refuse surrogates, F4 to stay within U+10FFFF. ED A0 80 passes the loop above but
        // would be U+D800, so it gives 0 here.
        if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F))
            return 0;
    }
    return n;
}

}  // namespace

std::string wellFormedUTF8(std::string_view text) {
    // The first pass looks for the first ill-formed byte; text without one is returned as a plain
    // copy.
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = sequenceLength(text, i);
        if (n == 0) break;
        i += n;
    }
    if (i == text.size()) return std::string(text);
    std::string out(text.substr(0, i));
    while (i < text.size()) {
        const std::size_t n = sequenceLength(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Moves on by one byte, so a good character right after a broken one is kept. The
            // bytes 61 E2 82 become "a" and two U+FFFD: E2 wants three bytes, and 82 cannot lead.
            i += 1;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

// ---- building --------------------------------------------------------------------------------------

PageElement::PageElement(std::string_view name) { node_.name = name; }

PageElement& PageElement::attr(std::string_view name, std::string_view value) {
    std::string clean = wellFormedUTF8(value);
    // The key takes the cleaned value, and before the move below empties it, so the key named in
    // operations equals the data-id written to the page.
    if (name == "data-id") node_.key = clean;
    // A name set twice keeps its first position and takes the later value. The Differ looks
    // attributes up by name and stops at the first match, so it counts on names being unique.
    for (auto& [existing, old] : node_.attributes) {
        if (existing == name) {
            old = std::move(clean);
            return *this;
        }
    }
    node_.attributes.emplace_back(std::string(name), std::move(clean));
    return *this;
}

PageElement& PageElement::attr(std::string_view name, double value) {
    char buffer[32];
    // Six significant digits: 0.5 gives "0.5", 1234567 gives "1.23457e+06".
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return attr(name, std::string_view(buffer));
}

// An empty value is written as the bare name. With `on` false nothing is removed: an attribute set
// earlier stays.
PageElement& PageElement::flag(std::string_view name, bool on) { return on ? attr(name, std::string_view()) : *this; }

PageElement& PageElement::cls(std::string_view names) {
    if (names.empty()) return *this;
    if (!classes_.empty()) classes_ += ' ';
    classes_ += names;
    return *this;
}

// A second call replaces the first, unlike cls(), which adds.
PageElement& PageElement::style(const Style& style) {
    style_ = style.css();
    return *this;
}

PageElement& PageElement::text(std::string_view text) {
    if (text.empty()) return *this;
    // Adjacent texts are one text node in the page.
    if (!node_.children.empty() && node_.children.back()->name.empty()) {
        // The last text may be shared with another tree, so the merged text goes into a copy and
        // the shared node stays as it was.
        auto merged = std::make_shared<PageNode>(*node_.children.back());
        merged->text += wellFormedUTF8(text);
        node_.children.back() = std::move(merged);
        return *this;
    }
    auto node = std::make_shared<PageNode>();
    node->text = wellFormedUTF8(text);
    node_.children.push_back(std::move(node));
    return *this;
}

PageElement& PageElement::child(PageNodePtr node) {
    if (!node) return *this;
    // A text node is merged like any other text. Kept apart, it would be a child that the
    // browser's parser does not make, and the indices after it in a path would be off by one.
    if (node->name.empty()) return text(node->text);
    node_.children.push_back(std::move(node));
    return *this;
}

PageElement& PageElement::children(const PageFragment& nodes) {
    node_.children.reserve(node_.children.size() + nodes.size());
    for (const auto& node : nodes) child(node);
    return *this;
}

PageElement& PageElement::markup(std::string markup) {
    // An opaque node's text is written without escaping, and children added to the builder are not
    // written at all.
    node_.opaque = true;
    node_.text = std::move(markup);
    return *this;
}

PageElement& PageElement::empty() {
    node_.isVoid = true;
    return *this;
}

PageElement& PageElement::owned() {
    // The field stops the Differ at this node; the attribute carries the same mark into the page.
    node_.owned = true;
    return flag("data-owned");
}

// Builds from a copy, so the builder can be extended and built again.
PageNodePtr PageElement::build() const& { return PageElement(*this).build(); }

PageNodePtr PageElement::build() && {
    auto node = std::make_shared<PageNode>();
    node->name = std::move(node_.name);
    node->key = std::move(node_.key);
    node->attributes.reserve(node_.attributes.size() + 2);
    // Class and style go before the other attributes; the two extra places reserved above are
    // theirs.
    if (!classes_.empty()) node->attributes.emplace_back("class", std::move(classes_));
    if (!style_.empty()) node->attributes.emplace_back("style", std::move(style_));
    for (auto& attribute : node_.attributes) node->attributes.push_back(std::move(attribute));
    node->text = std::move(node_.text);
    node->children = std::move(node_.children);
    node->isVoid = node_.isVoid;
    node->opaque = node_.opaque;
    node->owned = node_.owned;
    return node;
}

// ---- HTML --------------------------------------------------------------------------------------------

void appendHTML(std::string& out, const PageNode& node) {
    if (node.name.empty()) {
        appendEscaped(out, node.text);
        return;
    }
    out += '<';
    out += node.name;
    for (const auto& [name, value] : node.attributes) {
        out += ' ';
        out += name;
        if (!value.empty()) {
            out += "=\"";
            appendEscaped(out, value);
            out += '"';
        }
    }
    out += '>';
    if (node.isVoid) return;
    if (node.opaque) {
        out += node.text;
    } else {
        // The parser drops a newline right after <textarea>: one more keeps the text's own.
        if (node.name == "textarea" && !node.children.empty() && node.children.front()->name.empty() &&
            node.children.front()->text.starts_with('\n')) {
            out += '\n';
        }
        for (const auto& child : node.children) appendHTML(out, *child);
    }
    out += "</";
    out += node.name;
    out += '>';
}

std::string html(const PageFragment& nodes) {
    std::string out;
    for (const auto& node : nodes) appendHTML(out, *node);
    return out;
}

void appendJSONString(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
                    out += buffer;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

// ---- the difference of two pages ------------------------------------------------------------------

namespace {

// Where an operation applies: a keyed element, or #root (no anchor), and the path of child
// indices below it.
struct Target {
    // Points at the key inside a node instead of copying it, so the trees must outlive the target.
    const std::string* anchor = nullptr;
    std::vector<std::size_t> path;

    static Target keyed(const std::string& key) { return Target{&key, {}}; }
    Target child(std::size_t index) const {
        Target t = *this;
        t.path.push_back(index);
        return t;
    }
    // The element keyed x is written as "x", its child 2 as ["x",2], #root as null and the child 1
    // of #root as [null,1].
    void write(std::string& out) const {
        if (path.empty()) {
            if (anchor) appendJSONString(out, *anchor);
            else out += "null";
            return;
        }
        out += '[';
        if (anchor) appendJSONString(out, *anchor);
        else out += "null";
        for (std::size_t i : path) {
            out += ',';
            out += std::to_string(i);
        }
        out += ']';
    }
};

bool isElement(const PageNode& n) { return !n.name.empty(); }

bool fullyKeyed(const PageFragment& nodes) {
    // True for an empty list too, so filling or emptying a keyed list becomes insertions or
    // removals and needs no patch.
    return std::all_of(nodes.begin(), nodes.end(),
                       [](const PageNodePtr& n) { return isElement(*n) && !n->key.empty(); });
}

// keyed() names children by key alone, so a key may stand once in a list. Fewer than two nodes
// cannot clash.
bool uniqueKeys(const PageFragment& nodes) {
    if (nodes.size() < 2) return true;
    std::unordered_set<std::string_view> seen;
    seen.reserve(nodes.size());
    for (const auto& n : nodes) {
        if (!seen.insert(n->key).second) return false;
    }
    return true;
}

bool sameShape(const PageFragment& a, const PageFragment& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i]->name != b[i]->name || a[i]->key != b[i]->key) return false;
    }
    return true;
}

// The positions (into `values`) of a longest strictly increasing run of the values >= 0.
std::vector<bool> longestIncreasing(const std::vector<long>& values) {
    // For 3, 0, 1, 2: the 3 starts a run, the 0 replaces it as the smallest end of length one, and
    // 1 and 2 extend that. Following `before` back from the last tail marks positions 1, 2 and 3.
    // Negative values (new elements) are passed over and stay unmarked.
    std::vector<std::size_t> tails;               // positions ending the best run of each length
    std::vector<long> before(values.size(), -1);  // the position before each in its run
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (values[k] < 0) continue;
        auto at = std::lower_bound(tails.begin(), tails.end(), values[k],
                                   [&](std::size_t position, long value) { return values[position] < value; });
        if (at != tails.begin()) before[k] = static_cast<long>(*(at - 1));
        if (at == tails.end()) tails.push_back(k);
        else *at = k;
    }
    std::vector<bool> kept(values.size(), false);
    for (long k = tails.empty() ? -1 : static_cast<long>(tails.back()); k >= 0;
         k = before[static_cast<std::size_t>(k)]) {
        kept[static_cast<std::size_t>(k)] = true;
    }
    return kept;
}

class Differ {
public:
    // Kept apart because the walk finds removals and changes interleaved, while removals must be
    // applied first.
    std::string removals, changes;

    // Two nodes with the same name and key.
    void element(const PageNode& a, const PageNode& b, const Target& t) {
        // Nodes do not change once built, so one address means an equal subtree.
        if (&a == &b || (a.owned && b.owned)) return;
        if (a.opaque != b.opaque || a.isVoid != b.isVoid || (a.opaque && a.text != b.text))
            return patch(t, &b, nullptr);
        attributes(a, b, t);
        if (!b.isVoid && !b.opaque) children(&b, a.children, b.children, t);
    }

    // The children of `parent` (null: #root) from `a` to `b`.
    void children(const PageNode* parent, const PageFragment& a, const PageFragment& b, const Target& t) {
        // Compares pointers, not contents: equal content in new nodes goes on to the comparison
        // below.
        if (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin())) return;
        if (fullyKeyed(a) && fullyKeyed(b) && uniqueKeys(a) && uniqueKeys(b)) return keyed(a, b, t);
        if (!sameShape(a, b)) return patch(t, parent, &b);
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] == b[i]) continue;
            // The shapes are equal, so a[i] is a text wherever b[i] is one.
            if (!isElement(*b[i])) {
                if (a[i]->text != b[i]->text) {
                    begin(changes, "t");
                    t.child(i).write(changes);
                    changes += ',';
                    appendJSONString(changes, b[i]->text);
                    changes += ']';
                }
            } else if (!b[i]->key.empty()) {
                // A keyed child starts a new target at its own key, so its path does not depend on
                // the lists above it; an unkeyed one extends the parent's path.
                element(*a[i], *b[i], Target::keyed(b[i]->key));
            } else {
                element(*a[i], *b[i], t.child(i));
            }
        }
    }

private:
    static void begin(std::string& out, const char* op) {
        if (!out.empty()) out += ',';
        out += "[\"";
        out += op;
        out += "\",";
    }

    void patch(const Target& t, const PageNode* node, const PageFragment* rootChildren) {
        begin(changes, "p");
        t.write(changes);
        changes += ',';
        std::string markup;
        // An element is sent whole, its own tag and attributes included. #root has no PageNode, so
        // its new children are sent instead.
        if (node) appendHTML(markup, *node);
        else if (rootChildren) markup = html(*rootChildren);
        appendJSONString(changes, markup);
        changes += ']';
    }

    void attributes(const PageNode& a, const PageNode& b, const Target& t) {
        auto find = [](const PageNode& n, const std::string& name) -> const std::string* {
            for (const auto& [key, value] : n.attributes) {
                if (key == name) return &value;
            }
            return nullptr;
        };
        for (const auto& [name, value] : b.attributes) {
            const std::string* old = find(a, name);
            // Values are compared by name, so a mere change of attribute order sends nothing.
            if (old && *old == value) continue;
            begin(changes, "a");
            t.write(changes);
            changes += ',';
            appendJSONString(changes, name);
            changes += ',';
            appendJSONString(changes, value);
            changes += ']';
        }
        // Attributes the new node lacks are removed with null. An empty value set by flag() is
        // sent as "" above, which keeps the attribute present.
        for (const auto& [name, value] : a.attributes) {
            if (find(b, name)) continue;
            begin(changes, "a");
            t.write(changes);
            changes += ',';
            appendJSONString(changes, name);
            changes += ",null]";
        }
    }

    // Two lists of keyed elements: removals, moves and insertions by key, the rest compared.
    void keyed(const PageFragment& a, const PageFragment& b, const Target& t) {
        // A key that passes to an element of another name does not match: the old element is
        // removed and the new one inserted.
        auto same = [](const PageNode& x, const PageNode& y) { return x.key == y.key && x.name == y.name; };
        std::size_t start = 0, endA = a.size(), endB = b.size();
        for (; start < endA && start < endB && same(*a[start], *b[start]); ++start)
            element(*a[start], *b[start], Target::keyed(b[start]->key));
        for (; endA > start && endB > start && same(*a[endA - 1], *b[endB - 1]); --endA, --endB) {
            element(*a[endA - 1], *b[endB - 1], Target::keyed(b[endB - 1]->key));
        }
        // The common start and end are done, so the map and the move search cover just the middle.
        // A single insertion into a long list leaves one new element here and no old ones.
        std::unordered_map<std::string_view, std::size_t> oldAt;
        oldAt.reserve(endA - start);
        for (std::size_t i = start; i < endA; ++i) oldAt.emplace(a[i]->key, i);
        std::vector<long> source(endB - start, -1);
        std::vector<bool> used(endA - start, false);
        for (std::size_t j = start; j < endB; ++j) {
            auto found = oldAt.find(b[j]->key);
            if (found != oldAt.end() && a[found->second]->name == b[j]->name) {
                source[j - start] = static_cast<long>(found->second);
                used[found->second - start] = true;
            }
        }
        for (std::size_t i = start; i < endA; ++i) {
            if (used[i - start]) continue;
            begin(removals, "d");
            t.write(removals);
            removals += ',';
            appendJSONString(removals, a[i]->key);
            removals += ']';
        }
        const std::vector<bool> stays = longestIncreasing(source);
        // Goes from the end so that b[j + 1] already stands in its final place when it serves as
        // the anchor. From A B C D to D A B C, `source` is 3, 0, 1, 2: C, B and A stay, and D
        // alone moves, before A.
        for (std::size_t j = endB; j-- > start;) {
            const std::string* before = j + 1 < b.size() ? &b[j + 1]->key : nullptr;
            const long from = source[j - start];
            if (from < 0) {
                begin(changes, "i");
                t.write(changes);
                changes += ',';
                if (before) appendJSONString(changes, *before);
                else changes += "null";
                changes += ',';
                std::string markup;
                appendHTML(markup, *b[j]);
                appendJSONString(changes, markup);
                changes += ']';
                continue;
            }
            if (!stays[j - start]) {
                begin(changes, "m");
                t.write(changes);
                changes += ',';
                appendJSONString(changes, b[j]->key);
                changes += ',';
                if (before) appendJSONString(changes, *before);
                else changes += "null";
                changes += ']';
            }
            // Moved or not, an element that was there before still has its contents compared. Its
            // target is the key, which holds wherever the element now stands.
            element(*a[static_cast<std::size_t>(from)], *b[j], Target::keyed(b[j]->key));
        }
    }
};

}  // namespace

std::string pageOperations(const PageFragment& before, const PageFragment& after) {
    Differ differ;
    differ.children(nullptr, before, after, Target{});
    // The comma is added just where both parts have operations, so the result can be put between
    // brackets as it is.
    if (differ.removals.empty()) return std::move(differ.changes);
    if (differ.changes.empty()) return std::move(differ.removals);
    return differ.removals + "," + differ.changes;
}

}  // namespace platform::ui
