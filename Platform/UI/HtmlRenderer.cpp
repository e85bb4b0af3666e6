#include "Platform/UI/HtmlRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/Foundation/SHA256.h"
#include "Platform/UI/AwaitedPicture.h"
#include "Platform/UI/Bitmap.h"
#include "Platform/UI/Chart.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Symbols.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/private/FrameAddress.h"
#include "Platform/UI/private/Markup.h"
#include "Platform/UI/private/Page.h"
#include "Platform/UI/private/WebAssets.h"

namespace platform::ui {

namespace {

std::string px(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%gpx", v);
    return buffer;
}

std::string htmlNum(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

// An animation as CSS timing: "<seconds>s cubic-bezier(x1,y1,x2,y2)".
std::string cssTiming(const Animation& a) {
    return htmlNum(std::max(a.duration, 0.0)) + "s cubic-bezier(" + htmlNum(a.x1) + "," + htmlNum(a.y1) + "," +
           htmlNum(a.x2) + "," + htmlNum(a.y2) + ")";
}

std::string cssPaint(const ShapeStyle& style, ColorScheme scheme) {
    if (!style.isGradient()) return style.color().resolve(scheme).css();
    const auto& g = style.gradient();
    if (style.isRadial()) {
        // CSS places the stops at distances from the centre: the style's between its two radii.
        std::string css = "radial-gradient(circle at " + htmlNum(g.startPoint.x * 100) + "% " +
                          htmlNum(g.startPoint.y * 100) + "%";
        for (const auto& stop : g.stops) {
            const double at = style.startRadius() + stop.location * (style.endRadius() - style.startRadius());
            css += ", " + stop.color.resolve(scheme).css() + " " + px(at);
        }
        return css + ")";
    }
    if (style.isAngular()) {
        // CSS sweeps from the top; the style's angles from the trailing edge.
        std::string css = "conic-gradient(from " + htmlNum(style.startAngle() + 90) + "deg at " +
                          htmlNum(g.startPoint.x * 100) + "% " + htmlNum(g.startPoint.y * 100) + "%";
        for (const auto& stop : g.stops)
            css += ", " + stop.color.resolve(scheme).css() + " " + htmlNum(stop.location * 100) + "%";
        return css + ")";
    }
    double dx = g.endPoint.x - g.startPoint.x;
    double dy = g.endPoint.y - g.startPoint.y;
    double angle = std::atan2(dx, -dy) * 180.0 / M_PI;
    std::string css = "linear-gradient(" + htmlNum(std::round(angle)) + "deg";
    for (const auto& stop : g.stops)
        css += ", " + stop.color.resolve(scheme).css() + " " + htmlNum(stop.location * 100) + "%";
    return css + ")";
}

// A font family name as a CSS string (quotes, backslashes and line breaks escaped), the page's
// own font after it for characters the family lacks.
std::string cssFontFamily(std::string_view family) {
    std::string quoted = "\"";
    for (char c : family) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '\n' || c == '\r' || c == '\f') {
            quoted += "\\a ";
        } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            quoted += c;
        }
    }
    return quoted + "\", system-ui, sans-serif";
}

// The first colour of a style, for places that take one colour (text, strokes).
std::string cssColor(const ShapeStyle& style, ColorScheme scheme) {
    if (!style.isGradient()) return style.color().resolve(scheme).css();
    const auto& stops = style.gradient().stops;
    return stops.empty() ? "transparent" : stops.front().color.resolve(scheme).css();
}

std::string radius(const Shape& shape) {
    switch (shape.kind) {
        case Shape::Kind::rectangle: return "0";
        case Shape::Kind::roundedRectangle: return px(shape.cornerRadius);
        case Shape::Kind::unevenRoundedRectangle: {
            // The page is laid out left to right: leading is left. CSS names the corners from the
            // top left, clockwise.
            const CornerRadii& c = shape.corners;
            return px(c.topLeading) + " " + px(c.topTrailing) + " " + px(c.bottomTrailing) + " " + px(c.bottomLeading);
        }
        case Shape::Kind::capsule: return "9999px";
        case Shape::Kind::circle:
        case Shape::Kind::ellipse: return "50%";
    }
    return "0";
}

const char* justify(HorizontalAlignment a) {
    return a == HorizontalAlignment::leading ? "flex-start" : a == HorizontalAlignment::trailing ? "flex-end" : "center";
}

const char* justify(VerticalAlignment a) {
    switch (a) {
        case VerticalAlignment::top: return "flex-start";
        case VerticalAlignment::bottom: return "flex-end";
        case VerticalAlignment::firstTextBaseline: return "baseline";
        case VerticalAlignment::lastTextBaseline: return "last baseline";
        default: return "center";
    }
}

// A symbol as an icon of the sprite.
PageNodePtr icon(std::string_view symbol) {
    PageElement use("use");
    use.attr("href", "#i-" + std::string(symbolIcon(symbol)));
    return PageElement("svg").cls("sym").attr("data-symbol", symbol).attr("aria-hidden", "true").child(use).build();
}

// Whether what the element shows is read from a binding while the page is made (a field's text,
// a toggle's state, a selection): such an element is made every time.
bool readsBindings(const Element& e) {
    switch (e.kind()) {
        case NodeKind::textField:
        case NodeKind::secureField:
        case NodeKind::textEditor:
        case NodeKind::toggle:
        case NodeKind::picker:
        case NodeKind::slider:
        case NodeKind::tabView:
        case NodeKind::webFrame: return true;  // its answers waiting for the page live in the window
        default: return false;
    }
}

// The origin of an embedded page's address as the browser writes it (lower-case scheme and host,
// no default port), or empty when the address is none a frame may show.
std::string frameOrigin(std::string_view url) {
    const auto address = embeddableAddress(url);
    return address ? address->origin()->serialized() : std::string();
}

// The value of the platform attribute `name` that the element itself sets (its last), or empty.
// Some such attributes hold for everything below (a label or button style, the localization), as
// the platform's environment does.
std::string ownAttribute(const Element& e, std::string_view name) {
    const Modifier* found = nullptr;
    for (const auto& m : e.node->modifiers) {
        if (m.kind == ModifierKind::attribute && m.name == name) found = &m;
    }
    return found ? found->value : std::string();
}

// Whether the node carries the accessibility trait (traits add up: every one given counts).
bool hasTrait(const NodeData& d, std::string_view trait) {
    return std::any_of(d.modifiers.begin(), d.modifiers.end(), [&](const Modifier& m) {
        return m.kind == ModifierKind::accessibilityTraits && m.value == trait;
    });
}

// Whether the node has the named accessibility action.
bool hasAction(const NodeData& d, std::string_view name) {
    return std::any_of(d.accessibilityActions.begin(), d.accessibilityActions.end(),
                       [&](const auto& action) { return action.first == name; });
}

// Where a navigation bar shows a toolbar item.
enum class ToolbarPlace { leading, principal, trailing };

// Whether the first thing a control draws is the back chevron: the app's own back buttons.
bool leadsWithBackChevron(const Element& e) {
    for (const Element* p = &e; p;) {
        if (p->kind() == NodeKind::image || p->kind() == NodeKind::label) return p->node->systemImage == "chevron.left";
        p = p->children.empty() ? nullptr : p->children.front().get();
    }
    return false;
}

// The places of a bar's items. An item's own `toolbarPlacement` decides first; with none, a
// cancelling button or a back control stands at the leading end, as does the first of several
// items when nothing else leads (the bar's pair of a dismissing action and the confirming ones
// after it); every other item trails, as the platform's automatic placement puts it.
std::vector<ToolbarPlace> toolbarPlaces(const std::vector<const Element*>& items) {
    std::vector<std::optional<ToolbarPlace>> decided;
    bool anyLeading = false;
    for (const Element* item : items) {
        const std::string placement = ownAttribute(*item, "toolbarPlacement");
        std::optional<ToolbarPlace> place;
        if (placement == "topBarLeading" || placement == "navigationBarLeading" || placement == "cancellationAction" ||
            placement == "navigation") {
            place = ToolbarPlace::leading;
        } else if (placement == "principal") {
            place = ToolbarPlace::principal;
        } else if (!placement.empty()) {
            place = ToolbarPlace::trailing;
        } else if (item->node->role == ButtonRole::cancel || leadsWithBackChevron(*item)) {
            place = ToolbarPlace::leading;
        }
        anyLeading = anyLeading || place == ToolbarPlace::leading;
        decided.push_back(place);
    }
    const auto unplaced = std::count(decided.begin(), decided.end(), std::nullopt);
    std::vector<ToolbarPlace> places;
    for (const auto& place : decided) {
        if (place) {
            places.push_back(*place);
        } else if (!anyLeading && unplaced > 1) {
            places.push_back(ToolbarPlace::leading);
            anyLeading = true;
        } else {
            places.push_back(ToolbarPlace::trailing);
        }
    }
    return places;
}

// The attributes an element takes from the nearest element above that sets them.
struct Inherited {
    std::string labelStyle, buttonStyle, localization;
    bool tabBar = false;  // inside a bar of tabs (the isTabBar trait): its buttons are its tabs
    // The most lines of the texts: the nearest limit set on them or above (0: none, as a limit of
    // nil sets). A limit on a stack holds for the texts in it, each on its own; the stack's box is
    // never cut to those lines (it showed the first text's lines alone, the next ones cut away).
    int lineLimit = 0;
    bool operator==(const Inherited&) const = default;

    // Takes the ones the element sets itself.
    void adopt(const Element& e) {
        if (const Modifier* m = e.node->lastModifier(ModifierKind::lineLimit)) lineLimit = m->count.value_or(0);
        if (std::string v = ownAttribute(e, "labelStyle"); !v.empty()) labelStyle = std::move(v);
        if (std::string v = ownAttribute(e, "buttonStyle"); !v.empty()) buttonStyle = std::move(v);
        if (std::string v = ownAttribute(e, "localization"); !v.empty()) localization = std::move(v);
        if (hasTrait(*e.node, "isTabBar")) tabBar = true;
    }
};

// What the least width of an element's content is (see Renderer::leastWidth).
enum class LeastWidth { free, own, cut };

// What a memoizing renderer keeps on an element: the nodes made of it and of everything below, the
// surroundings they were made in and the pictures they show.
struct Rendered {
    bool insideControl = false;
    Inherited inherited;
    PageFragment nodes;
    std::vector<std::shared_ptr<const Bitmap>> pictures;
    std::vector<std::shared_ptr<AwaitedPicture>> awaited;
    std::vector<std::pair<std::shared_ptr<const std::string>, std::string>> downloads;  // bytes, file name
    bool fillsWidth = false, fillsHeight = false;  // the element's flexible axes
    bool widthCapped = false, heightCapped = false;  // filled only up to most widths, heights (Flex)
    bool givesWay = false;                         // a box it drew gives way in a row (givesWay below)
    // Whether its outermost box met the top edge of the safe area, and from which of its boxes on
    // they left their place to a background past that edge (none: 0, otherwise the index + 2).
    bool atEdge = false;
    int edgeFrom = 0;
    // The least width of its content: the element and all below it are the same while it is kept.
    LeastWidth least = LeastWidth::free;
    bool aboveLayer = false;  // made in a layer of a ZStack over another (Renderer::aboveLayer_)
    bool overlaid = false;    // made in what an overlay lays over its content (Renderer::overlaid_)
};

// Whether the box gives way in a row: one of a lower priority ("give"), or one that holds such a box
// ("givein").
bool givesWay(const PageNodePtr& node) {
    if (!node) return false;
    for (const auto& [name, value] : node->attributes) {
        if (name != "class") continue;
        for (std::size_t at = 0; at < value.size();) {
            const std::size_t end = std::min(value.find(' ', at), value.size());
            const std::string_view word = std::string_view(value).substr(at, end - at);
            if (word == "give" || word == "givein") return true;
            at = end + 1;
        }
        return false;
    }
    return false;
}

// Whether a node of this kind is a control: it takes taps, typing or changes of its own.
bool isControl(NodeKind kind) {
    switch (kind) {
        case NodeKind::button:
        case NodeKind::navigationLink:
        case NodeKind::textField:
        case NodeKind::secureField:
        case NodeKind::textEditor:
        case NodeKind::toggle:
        case NodeKind::picker:
        case NodeKind::slider:
        case NodeKind::fileImporter: return true;
        default: return false;
    }
}

// Whether the element takes taps, typing or changes of its own: a control, or a node with a tap, a
// pointer or a magnification.
bool interactive(const Element& e) {
    return isControl(e.kind()) || static_cast<bool>(e.node->tapAction) || static_cast<bool>(e.node->pointerAction) ||
           static_cast<bool>(e.node->magnifyAction);
}

// Which of the two axes an element fills (the platform's flexible frames), as class names. A width
// that is filled only by frames held to a most width around content of its own width ("cw") is
// taken up to the content's width in a row: such a frame offers its content the room up to its most
// width, and the content keeps its own width where it is narrower. A height that is filled only up
// to most heights ("ch") is one the element has of its own: laid over something by an overlay or
// under it as a background, it keeps it, and the layer's alignment places it.
struct Flex {
    bool w = false, h = false;
    bool capped = false;        // with w: every box that fills the width is held to a most width around such content
    bool cappedHeight = false;  // with h: every box that fills the height is held to a most height
    std::string classes() const {
        return std::string(w ? (capped ? "fw cw" : "fw") : "") + (w && h ? " " : "") +
               (h ? (cappedHeight ? "fh ch" : "fh") : "");
    }
};

// The innermost box of an element: its tag with content, and the style restyling modifiers add.
struct Box {
    explicit Box(std::string_view tagName) : tag(tagName) {}
    PageElement tag;
    Style style;
};

class Renderer {
public:
    Renderer(const Window& window, const HtmlRenderer::Options& options)
        : window_(window), options_(options), memo_(options.reuseRendered) {}

    PageFragment body() {
        PageFragment nodes = element(window_.root());
        // Where the frontmost modal layer (a sheet, a cover, an alert or a dialog) begins.
        std::size_t modalFrom = 0;
        // The presented layers above the window, in the window's order: the last takes the touches.
        for (const Element* layer : window_.presentedLayers()) {
            inherited_ = inheritedAbove(*layer);
            // A presented layer starts from the platform's own button style, whatever style the
            // control that presents it draws itself in: an alert's or a dialog's choices are the
            // platform's rows (a plain menu button must not turn its destructive choice into plain
            // text), and a sheet presented from inside a plain card draws its bar buttons and its own
            // buttons as any sheet does. Nor is it a bar of tabs because its presenter stands in one.
            const NodeKind kind = layer->kind();
            inherited_.buttonStyle.clear();
            inherited_.tabBar = false;
            if (kind != NodeKind::popover) modalFrom = nodes.size();
            append(nodes, element(*layer));
        }
        // What lies under a modal layer is out of reach as it is out of touch (its backdrop covers
        // the window): the Tab key and assistive tools pass it over.
        for (std::size_t i = 0; i < modalFrom; ++i) {
            if (nodes[i]->name.empty()) continue;
            auto under = std::make_shared<PageNode>(*nodes[i]);
            under->attributes.emplace_back("inert", "");
            nodes[i] = std::move(under);
        }
        const auto& requests = window_.scrollRequests();
        if (!requests.empty()) {
            const auto& last = requests.back();
            // Where the target comes to stand along each axis of its scroll view (without an anchor,
            // the least move that shows it).
            auto place = [&](double UnitPoint::*axis) {
                if (!last.anchor) return "nearest";
                const double at = (*last.anchor).*axis;
                return at >= 1 ? "end" : at <= 0 ? "start" : "center";
            };
            PageElement marker("div");
            marker.cls("scrollrequest")
                .attr("data-id", "~scroll")
                .flag("hidden")
                .attr("data-scroll-seq", std::to_string(last.sequence))
                .attr("data-scroll-to", last.targetId)
                .attr("data-scroll-block", place(&UnitPoint::y))
                .attr("data-scroll-inline", place(&UnitPoint::x));
            if (!last.scope.empty()) marker.attr("data-scroll-scope", last.scope);
            if (last.offsetY) marker.attr("data-scroll-offset", htmlNum(*last.offsetY));
            nodes.push_back(marker.build());
        }
        return nodes;
    }

private:
    const Window& window_;
    const HtmlRenderer::Options& options_;
    const bool memo_;
    int insideControl_ = 0;   // > 0 while rendering the content of a button or link
    // > 0 while rendering a layer of a ZStack above its first: what draws nothing there passes
    // presses to the layers behind (drawsNothingItself)
    int aboveLayer_ = 0;
    // > 0 while rendering what an overlay lays over its content: a colour there fills its room and
    // takes the presses on it, as in a layer over another (a scrim over a page)
    int overlaid_ = 0;
    Inherited inherited_;  // what the element being made inherits
    bool readsBindings_ = false;                           // the element being made reads bindings
    bool givingChild_ = false;  // a box drawn since the element being made began gives way in a row
    std::vector<std::shared_ptr<const Bitmap>> pictures_;  // the pictures it shows
    std::vector<std::shared_ptr<AwaitedPicture>> awaited_;  // the pictures it shows before it has them
    std::vector<std::pair<std::shared_ptr<const std::string>, std::string>> downloads_;  // its buttons' downloads
    // The elements whose outermost box meets the top edge of the safe area (atSafeAreaEdge) and,
    // of those, the ones whose boxes hold a background that reaches past that edge, with the boxes
    // that leave it their place: -1 all of them (the innermost too), otherwise those drawn for the
    // modifiers from that index on.
    std::unordered_set<const Element*> atEdge_;
    std::unordered_map<const Element*, int> edgeFrom_;

    static void append(PageFragment& to, const PageFragment& more) { to.insert(to.end(), more.begin(), more.end()); }

    static Inherited inheritedAbove(const Element& e) {
        std::vector<const Element*> above;
        for (const Element* p = e.parent; p; p = p->parent) above.push_back(p);
        Inherited inherited;
        for (auto it = above.rbegin(); it != above.rend(); ++it) inherited.adopt(**it);
        return inherited;
    }

    std::string pictureSource(const std::shared_ptr<const Bitmap>& bitmap) {
        pictures_.push_back(bitmap);
        return options_.imageSource ? options_.imageSource(bitmap) : "/img/" + HtmlRenderer::contentHash(*bitmap);
    }

    std::string awaitedSource(const std::shared_ptr<AwaitedPicture>& picture) {
        awaited_.push_back(picture);
        return options_.awaitedSource(picture);
    }

    std::string downloadSource(const std::shared_ptr<const std::string>& bytes, const std::string& fileName) {
        downloads_.emplace_back(bytes, fileName);
        return options_.downloadSource ? options_.downloadSource(bytes, fileName)
                                       : "/download/" + HtmlRenderer::contentHash(std::string_view(*bytes));
    }

    // ---- layout facts -------------------------------------------------------------------------

    // The nearest element above `e` that lays out its children: groups and views' bodies (and, with
    // `pastSections`, a list's sections) pass theirs on as they are.
    static const Element* enclosing(const Element& e, bool pastSections) {
        const Element* above = e.parent;
        while (above && (above->kind() == NodeKind::group || above->kind() == NodeKind::component ||
                         (pastSections && above->kind() == NodeKind::section)))
            above = above->parent;
        return above;
    }

    Flex baseFlex(const Element& e) {
        switch (e.kind()) {
            case NodeKind::spacer: {
                // A spacer grows along its stack only: one in a row does not make the row (and
                // the card around it) take all the height there is.
                const Element* stack = enclosing(e, false);
                const NodeKind k = stack ? stack->kind() : NodeKind::empty;
                if (k == NodeKind::hstack || k == NodeKind::lazyHStack) return {true, false};
                if (k == NodeKind::vstack || k == NodeKind::lazyVStack) return {false, true};
                return {true, true};
            }
            case NodeKind::fill:
            case NodeKind::shape:
            case NodeKind::geometryReader:
            case NodeKind::scrollView:
            case NodeKind::list:
            case NodeKind::navigationStack:
            case NodeKind::webFrame:
            case NodeKind::textEditor:  // a text area takes the height offered, as the platform's does
            case NodeKind::tabView: return {true, true};
            case NodeKind::divider:
            case NodeKind::toggle:
            case NodeKind::textField:
            case NodeKind::secureField:
            case NodeKind::slider:
            case NodeKind::chart:
            case NodeKind::lazyVGrid: return {true, false};
            case NodeKind::progressView: return {e.node->fraction.has_value(), false};
            case NodeKind::picker:
                return {ownAttribute(e, "pickerStyle") == "segmented", false};  // segments share the width
            case NodeKind::image: return {e.node->hasModifier(ModifierKind::resizable), e.node->hasModifier(ModifierKind::resizable)};
            default: break;
        }
        std::vector<const Element*> children;
        for (const auto& child : e.children) children.push_back(child.get());
        return gathered(children);
    }

    // What a box around these elements fills: what any of them fills.
    Flex gathered(const std::vector<const Element*>& elements) {
        Flex f;
        bool uncapped = false, uncappedHeight = false;  // a child fills the width, the height without a most
        for (const Element* child : elements) {
            Flex c = flexOf(*child);
            f.w = f.w || c.w;
            f.h = f.h || c.h;
            uncapped = uncapped || (c.w && !c.capped);
            uncappedHeight = uncappedHeight || (c.h && !c.cappedHeight);
        }
        f.capped = f.w && !uncapped;
        f.cappedHeight = f.h && !uncappedHeight;
        return f;
    }

    static void applyFlex(const Modifier& m, Flex& f) {
        if (m.kind == ModifierKind::frame) {
            const auto& l = m.limits;
            // A flexible frame whose least and most are one length is that length: it fills nothing
            // (its stack is as tall as its tallest child, and it sits at the stack's alignment).
            const bool fixedWidth = l.minWidth && l.maxWidth && *l.minWidth == *l.maxWidth;
            const bool fixedHeight = l.minHeight && l.maxHeight && *l.minHeight == *l.maxHeight;
            if (l.maxWidth) {
                // Held to a finite most width around content that keeps its own width, the frame
                // fills the width only up to that content's (capped); around content that fills the
                // width it fills it as the content does.
                const bool capped = *l.maxWidth != infinity && !m.flag && !fixedWidth && *l.maxWidth > 0;
                f.capped = capped && (!f.w || f.capped);
                f.w = *l.maxWidth == infinity || capped;
            } else if (l.minWidth && m.flag) {
                f.w = false;
            }
            if (l.maxHeight) {
                // Held to a finite most height, the frame's height is its own whatever its content.
                const bool capped = *l.maxHeight != infinity && !m.flag && !fixedHeight && *l.maxHeight > 0;
                f.cappedHeight = capped;
                f.h = *l.maxHeight == infinity || capped;
            } else if (l.minHeight && m.flag) {
                f.h = false;
            }
        } else if (m.kind == ModifierKind::fixedSize) {
            if (m.x) f.w = false;
            if (m.y) f.h = false;
        }
    }

    Flex flexOf(const Element& e) {
        if (memo_ && e.rendered) {
            const auto& kept = *std::static_pointer_cast<const Rendered>(e.rendered);
            return {kept.fillsWidth, kept.fillsHeight, kept.widthCapped, kept.heightCapped};
        }
        Flex f = baseFlex(e);
        for (const auto& m : e.node->modifiers) applyFlex(m, f);
        return f;
    }

    // Whether the element itself takes clicks (see the header): an enabled interactive element, or
    // one with a content shape outside any control, where nothing above turned hit testing off.
    bool takesHits(const Element& e) const {
        if (!e.hitTesting) return false;
        if (interactive(e)) return e.enabled;
        // A long press is felt inside a control too; the click still goes to the control around it.
        if (e.node->longPressAction) return e.enabled;
        return insideControl_ == 0 && e.node->hasModifier(ModifierKind::contentShape);
    }

    PageFragment children(const Element& e) {
        PageFragment nodes;
        for (const auto& child : e.children) {
            if (child) append(nodes, element(*child));
        }
        return nodes;
    }

    PageFragment controlContent(const Element& e) {
        ++insideControl_;
        PageFragment nodes = children(e);
        --insideControl_;
        return nodes;
    }

    // ---- one function per node kind ------------------------------------------------------------

    Box stack(const Element& e, bool vertical) {
        const NodeData& d = *e.node;
        Box box("div");
        box.tag.cls(vertical ? "col" : "row");
        // A row a sideways scroll view holds is offered no width ("nw" in the sheet): each child
        // takes its ideal width, a frame that fills the width too (the moves of a card table's bar,
        // squeezed into the view's width, cut their stakes to "跟注 …"), and the row scrolls.
        if (!vertical && offeredNoWidth(e)) box.tag.cls("nw");
        if (vertical) placedRows(e, box);
        box.style.set("align-items", vertical ? justify(d.horizontalAlignment) : justify(d.verticalAlignment));
        box.style.set("gap", px(d.spacing.value_or(8)));
        lazyHead(e, box);
        box.tag.children(children(e));
        lazyTail(e, box);
        return box;
    }

    // A lazy column or grid built from its start: the page places its rows itself (the window builds
    // them from the first on as the page asks), and the vertical scroll view holding it is no
    // browser's scroll anchoring (see the style sheet). Anchored, Chromium kept the move a list's
    // shrink could not make (a search leaving a few rows of a list scrolled far down: the view
    // clamped to them) and made it as soon as the list grew again, back to where it had stood: a
    // place the member had left and the window had not built, blank while the window built every
    // row down to there (4,041 rows, 0.4 s and more). Content above the rows that changes its size
    // now moves the rows in sight, as on the phone. A view anchored at its end (a chat's, whose
    // column is built from its end and keeps its rows in sight itself: see lazyHead and
    // web/client.js) keeps the browser's anchoring too, even where a row of it holds a lazy grid.
    static void placedRows(const Element& e, Box& box) {
        if (e.lazy && !e.lazyFromEnd) box.tag.cls("placed");
    }

    // Where the built children of a column built from its end begin: the page sizes it for the
    // children before them not built yet, asks the window for more when it comes near what is seen
    // and keeps the rows in sight where they were as it shrinks (web/client.js).
    static void lazyHead(const Element& e, Box& box) {
        if (!e.lazy || !e.lazyFromEnd || e.lazyBuilt >= e.lazyTotal) return;
        PageElement head("div");
        head.cls("lazyhead")
            .attr("data-id", e.key + ":less")
            .attr("data-target", e.key)
            .attr("data-lazy-built", std::to_string(e.lazyBuilt))
            .attr("data-lazy-remaining", std::to_string(e.lazyTotal - e.lazyBuilt))
            .attr("data-lazy-axis", "y");
        box.tag.child(head.attr("aria-hidden", "true").build());
    }

    // Where the built children of a lazy stack or grid end: the page sizes it for the children not
    // built yet and asks the window for more when it comes near what is seen (web/client.js). A
    // column's and a grid's stands below them, across the whole width.
    static void lazyTail(const Element& e, Box& box) {
        if (!e.lazy || e.lazyFromEnd || e.lazyBuilt >= e.lazyTotal) return;
        PageElement tail("div");
        tail.cls("lazytail")
            .attr("data-id", e.key + ":more")
            .attr("data-target", e.key)
            .attr("data-lazy-built", std::to_string(e.lazyBuilt))
            .attr("data-lazy-remaining", std::to_string(e.lazyTotal - e.lazyBuilt));
        if (e.kind() != NodeKind::lazyHStack) tail.attr("data-lazy-axis", "y");
        box.tag.child(tail.attr("aria-hidden", "true").build());
    }

    Box zstack(const Element& e) {
        Box box("div");
        box.tag.cls("z");
        box.style.set("justify-items", justify(e.node->alignment.horizontal));
        box.style.set("align-items", justify(e.node->alignment.vertical));
        // The layers after the first lie over it.
        PageFragment layers;
        bool first = true;
        zstackLayers(e, layers, first);
        box.tag.children(layers);
        return box;
    }

    // The layers of a ZStack: its children, each of those of a child that draws no box of its own
    // (a ForEach, a group of layers) a layer of its own, over the ones before it.
    void zstackLayers(const Element& e, PageFragment& layers, bool& first) {
        for (const auto& child : e.children) {
            if (!child) continue;
            if (drawsNoBox(*child) && !child->node->explicitId && child->children.size() > 1) {
                zstackLayers(*child, layers, first);
                continue;
            }
            if (!first) ++aboveLayer_;
            append(layers, element(*child));
            if (!first) --aboveLayer_;
            first = false;
        }
    }

    Box grid(const Element& e) {
        const NodeData& d = *e.node;
        Box box("div");
        box.tag.cls("grid");
        placedRows(e, box);
        std::string columns;
        for (const auto& c : d.columns) {
            if (c.size == GridItem::Size::fixed) columns += px(c.minimum) + " ";
            else if (c.size == GridItem::Size::adaptive) columns += "repeat(auto-fill, minmax(" + px(c.minimum) + ", 1fr)) ";
            else columns += "minmax(" + px(c.minimum) + ", 1fr) ";
        }
        box.style.set("grid-template-columns", columns.empty() ? "1fr" : columns);
        box.style.set("gap", px(d.spacing.value_or(8)));
        box.tag.children(children(e));
        lazyTail(e, box);
        return box;
    }

    // What a list's child draws as a row of the list: sections, loose rows, or both (a group or a
    // view of the app's own that draws no box and holds some of each).
    enum class Rows { none, loose, sections, mixed };

    static bool drawsNoBox(const Element& e) {
        const NodeData& d = *e.node;
        return (d.kind == NodeKind::group || d.kind == NodeKind::component) && d.modifiers.empty() &&
               std::none_of(d.presentations.begin(), d.presentations.end(),
                            [](const Presentation& p) { return p.kind == NodeKind::popover; });
    }

    static Rows rowsOf(const Element& e) {
        switch (e.kind()) {
            case NodeKind::sheet:
            case NodeKind::fullScreenCover:
            case NodeKind::alert:
            case NodeKind::confirmationDialog:
            case NodeKind::popover: return Rows::none;  // a layer over the window, no row
            default: break;
        }
        if (e.kind() == NodeKind::section) return Rows::sections;
        if (e.kind() != NodeKind::group && e.kind() != NodeKind::component) return Rows::loose;
        Rows rows = Rows::none;
        for (const auto& child : e.children) {
            if (!child) continue;
            const Rows r = rowsOf(*child);
            if (r == Rows::none || r == rows) continue;
            rows = rows == Rows::none ? r : Rows::mixed;
        }
        // A box of its own around sections is one row of the list, as a section drawn inside it.
        return rows == Rows::mixed && !drawsNoBox(e) ? Rows::loose : rows;
    }

    // A list's rows, as a grouped list draws them: each run of rows outside any section stands on a
    // surface of its own, inset as a section without a header is (the rows before, between and
    // after sections alike), so a form of loose rows reads as the one section it is.
    struct LooseRun {
        PageFragment nodes;
        std::vector<const Element*> elements;
    };

    void listRows(const Element& e, PageFragment& out, LooseRun& run, int& runs, const std::string& key) {
        for (const auto& child : e.children) {
            if (!child) continue;
            const Rows rows = rowsOf(*child);
            if (rows == Rows::mixed) {
                listRows(*child, out, run, runs, key);
                continue;
            }
            PageFragment nodes = element(*child);
            if (rows == Rows::none && child->kind() != NodeKind::group && child->kind() != NodeKind::component) {
                append(out, std::move(nodes));
            } else if (rows == Rows::sections) {
                closeRun(out, run, runs, key);
                append(out, std::move(nodes));
            } else {
                append(run.nodes, std::move(nodes));
                run.elements.push_back(child.get());
            }
        }
    }

    void closeRun(PageFragment& out, LooseRun& run, int& runs, const std::string& key) {
        if (!run.nodes.empty()) {
            out.push_back(PageElement("div")
                              .cls("list col")
                              .cls(gathered(run.elements).classes())
                              .attr("data-id", key + ":rows" + std::to_string(runs++))
                              .children(run.nodes)
                              .build());
        }
        run = {};
    }

    Box list(const Element& e) {
        PageFragment nodes;
        LooseRun run;
        int runs = 0;
        listRows(e, nodes, run, runs, e.key);
        closeRun(nodes, run, runs, e.key);
        Box box("div");
        box.tag.cls("list col").children(nodes);
        // A grouped list draws its sections as cards on a surface of its own; the inset style
        // rounds them and insets them from its edges, the grouped one lays them across its width.
        // A list of no style (or "automatic") takes the platform's automatic style, which on a phone
        // and a tablet, in a page of a stack, a sheet or a popover, is the inset grouped one.
        if (groupedList(e)) {
            box.tag.cls("grouped").cls(ownAttribute(e, "listStyle") == "grouped" ? "flat" : "");
            groupedColours(e, box.style);
            // Its surface, at the top of a stack's content or of a sheet, reaches under the bar and
            // the grabber, as the platform's list's background does.
            if (atEdge_.contains(&e)) box.tag.cls("edgebg");
        }
        return box;
    }

    // The colours of a grouped list's surface and of its cards, by its scheme: in a sheet or a
    // popover the platform raises them a step in the dark (the panel's own surface is the list's).
    static void groupedColours(const Element& list, Style& style) {
        bool raised = false;
        for (const Element* p = list.parent; p && !raised; p = p->parent)
            raised = p->kind() == NodeKind::sheet || p->kind() == NodeKind::popover;
        const bool dark = list.colorScheme == ColorScheme::dark;
        style.set("--grouped", dark ? (raised ? "#1C1C1E" : "#000") : "#F2F2F7");
        style.set("--cell", dark ? (raised ? "#2C2C2E" : "#1C1C1E") : "#FFF");
    }

    // A box of the given classes around the element's children (groups, lists, scroll views).
    Box container(const Element& e, std::string_view classes) {
        Box box("div");
        box.tag.cls(classes).children(children(e));
        return box;
    }

    Box spacer(const Element& e) {
        Box box("div");
        box.tag.cls("spacer");
        if (e.node->spacing) {
            box.style.set("min-width", px(*e.node->spacing));
            box.style.set("min-height", px(*e.node->spacing));
        }
        return box;
    }

    Box divider(const Element&) {
        Box box("div");
        box.tag.cls("divider");
        return box;
    }

    Box text(const Element& e) {
        Box box("span");
        box.tag.cls("text");
        gradientFill(e, box);
        const Modifier* lines = e.node->lastModifier(ModifierKind::lineLimit);
        // A text held to more than one line (by its own limit or the nearest above) shows exactly
        // those lines: they are clamped in a box of their own inside the text's, which holds them
        // alone. Clamped on the text's own box, the next line showed through its padding (a list's
        // row pads its text) and in any height it was given beyond its lines.
        const bool clamped = inherited_.lineLimit > 1;
        PageElement clamp("span");
        if (clamped) clamp = linesBox();
        PageElement& content = clamped ? clamp : box.tag;
        if (e.node->runs.empty()) {
            const std::string cut = lines && lines->count == 1 ? ownAttribute(e, "truncationMode") : std::string();
            if (cut == "middle") {
                // Each half gives way in its share: the first keeps its start and ends with the
                // ellipsis, the second (laid out from its trailing edge) keeps its end. The spans
                // hold the whole text, in order.
                const auto [start, end] = halves(e.node->text);
                box.tag.cls("cut mid")
                    .child(PageElement("span").cls("cutstart").text(start))
                    .child(PageElement("span").cls("cutend").child(PageElement("span").text(end)));
                return box;
            }
            if (cut == "head") {
                // Laid out from the trailing edge, so the ellipsis takes the start; the text inside
                // keeps its own direction.
                box.tag.cls("cut headcut").child(PageElement("span").text(e.node->text));
                return box;
            }
            content.text(e.node->text);
            if (clamped) box.tag.cls("clamp").child(clamp);
            return box;
        }
        // A styled text: one span per run with the styles it sets over the text's own. A run that
        // opens an address is a link the member can tap or reach with the keyboard; the page hands
        // its tap to the window by the run's place in the text (the address is the app's to open,
        // never the page's to follow), and shows the address only as the link's tooltip.
        for (std::size_t index = 0; index < e.node->runs.size(); ++index) {
            const TextRun& run = e.node->runs[index];
            Style s;
            if (run.size) s.set("font-size", px(*run.size));
            if (run.weight) s.set("font-weight", std::to_string(cssWeight(*run.weight)));
            if (run.family) s.set("font-family", cssFontFamily(*run.family));
            if (run.italic) s.set("font-style", "italic");
            if (run.underline || run.strikethrough) {
                s.set("text-decoration-line", run.underline && run.strikethrough ? "underline line-through"
                                              : run.underline                    ? "underline"
                                                                                 : "line-through");
            }
            if (run.color) s.set("color", run.color->resolve(e.colorScheme).css());
            const bool link = run.opensLink();
            PageElement span(link ? "a" : "span");
            if (link) {
                span.cls("tlink")
                    .attr("role", "link")
                    .attr("tabindex", "0")
                    .attr("data-link", std::to_string(index))
                    .attr("title", *run.link);
            }
            if (!s.empty()) span.style(s);
            content.child(span.text(run.text));
        }
        if (clamped) box.tag.cls("clamp").child(clamp);
        return box;
    }

    // A text cut in two between characters: the first ceil(n/2) of its n characters, the rest.
    static std::pair<std::string, std::string> halves(const std::string& text) {
        std::vector<std::size_t> starts;  // byte offsets of the characters (UTF-8 lead bytes)
        for (std::size_t i = 0; i < text.size(); ++i)
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
        if (starts.size() < 2) return {text, std::string()};
        const std::size_t at = starts[(starts.size() + 1) / 2];
        return {text.substr(0, at), text.substr(at)};
    }

    // A text whose own foreground is a linear gradient has its letters filled with the gradient
    // (the colour stays its first, for decorations and selection). One that cycles draws the
    // gradient as a loop a little wider than the text, which the page slides one loop per period;
    // the page moves every such slide to the wall clock's phase ten times a second (client.js,
    // stepGradientCycles), and not while it is held.
    static void gradientFill(const Element& e, Box& box) {
        const Modifier* fill = e.node->lastModifier(ModifierKind::foregroundStyle);
        if (!fill || !fill->style.isGradient() || fill->style.isAngular() || fill->style.isRadial()) return;
        const auto& stops = fill->style.gradient().stops;
        if (stops.size() < 2) return;
        box.style.set("-webkit-text-fill-color", "transparent");
        box.style.set("background-clip", "text");
        box.style.set("-webkit-background-clip", "text");
        std::optional<double> period;
        bool held = false;
        for (const Modifier& m : e.node->modifiers) {
            if (m.kind != ModifierKind::attribute || m.name != "gradientCycle") continue;
            const double seconds = std::strtod(m.value.c_str(), nullptr);
            period = std::isfinite(seconds) && seconds >= 0.1 ? std::optional(seconds) : std::nullopt;
            held = m.value.ends_with(",held");
        }
        if (!period) {
            box.style.set("background-image", cssPaint(fill->style, e.colorScheme));
            return;
        }
        // The loop: the stops over n/(n+1) of a tile (n+1)/n of the text wide, the first colour
        // again at its end; the text shows the first n/(n+1) of it, the gradient as it stands.
        const double n = static_cast<double>(stops.size() - 1);
        LinearGradient loop = fill->style.gradient();
        for (auto& stop : loop.stops) stop.location *= n / (n + 1);
        loop.stops.push_back(GradientStop{stops.front().color, 1});
        loop.startPoint = UnitPoint::leading();
        loop.endPoint = UnitPoint::trailing();
        box.tag.cls(held ? "gcycle held" : "gcycle");
        box.style.set("background-image", cssPaint(ShapeStyle(loop), e.colorScheme));
        box.style.set("background-size", htmlNum((n + 1) / n * 100) + "% 100%");
        box.style.set("--gloop", htmlNum((n + 1) * 100) + "%");
        box.style.set("animation-duration", htmlNum(*period) + "s");
        box.style.set("animation-timing-function", "steps(" + htmlNum(std::ceil(*period * 10)) + ")");
    }

    // The box that clamps a text to the lines the nearest limit allows (more than one).
    PageElement linesBox() const {
        Style count;
        count.set("-webkit-line-clamp", std::to_string(inherited_.lineLimit));
        PageElement lines("span");
        lines.cls("lines").style(count);
        return lines;
    }

    Box label(const Element& e) {
        const std::string& labelStyle = inherited_.labelStyle;  // the element's own, or the nearest above
        Box box("div");
        box.tag.cls("row label");
        if (labelStyle != "titleOnly") box.tag.child(icon(e.node->systemImage));
        if (labelStyle == "iconOnly") return box;
        // Its title is held to the lines of a limit as a text is.
        if (inherited_.lineLimit > 1) {
            box.tag.child(PageElement("span").cls("text clamp").child(linesBox().text(e.node->text)));
        } else {
            box.tag.child(PageElement("span").cls("text").text(e.node->text));
        }
        return box;
    }

    Box image(const Element& e) {
        const NodeData& d = *e.node;
        const bool awaited = d.awaitedPicture && options_.awaitedSource;
        if (!d.bitmap && !awaited) {
            Box box("span");
            if (d.awaitedPicture) return box;  // a picture not here yet, in a page that cannot ask for it
            box.tag.cls("symbol").child(icon(d.systemImage));
            // A resizable symbol is drawn across the box it is given, as a picture is.
            if (d.hasModifier(ModifierKind::resizable)) box.tag.cls("resizable");
            return box;
        }
        Box box("img");
        std::string source = awaited ? awaitedSource(d.awaitedPicture) : pictureSource(d.bitmap);
        // A picture the app does not have yet is asked for by the page once its place is in view
        // (its request is held until the app has it, and the browser keeps only a few such
        // requests open to one host); one the app has is asked for at once.
        const bool pending = awaited && !d.bitmap && d.awaitedPicture->outcome() == AwaitedPicture::Outcome::pending;
        box.tag.cls("bitmap")
            .attr(pending ? "data-await-src" : "src", source)
            .attr("alt", "")
            .attr("draggable", "false")
            .empty();
        if (const Modifier* m = d.lastModifier(ModifierKind::scaledTo)) box.style.set("object-fit", m->flag ? "cover" : "contain");
        return box;
    }

    // The platform's styles that draw a button itself (a tinted fill behind the label), for every
    // control drawn as a button (a button, a download link, a file importer); the plain style
    // leaves the label in the colour around it.
    void styledAsButton(Box& box) const {
        const std::string& style = inherited_.buttonStyle;
        if (style == "borderedProminent") box.tag.cls("prominent");
        else if (style == "bordered") box.tag.cls("bordered");
        else if (style == "plain") box.tag.cls("plain");
    }

    Box button(const Element& e) {
        if (e.node->downloadBytes) return downloadButton(e);
        Box box("button");
        box.tag.cls(e.node->role == ButtonRole::destructive ? "btn w destructive" : "btn w");
        styledAsButton(box);
        // A menu's press opens its menu in the page, which sends nothing until a choice.
        box.tag.attr("type", "button")
            .attr("data-ev", e.node->menuOnTap ? "menu" : "tap")
            .flag("disabled", !e.enabled)
            .children(controlContent(e));
        return box;
    }

    // A button that hands a file to the browser: a link the browser downloads when the person
    // clicks it (the page lets the click go on to the browser and tells the window of the tap).
    // Disabled, it is a plain button that does nothing.
    Box downloadButton(const Element& e) {
        const NodeData& d = *e.node;
        if (!e.enabled) {
            Box off("button");
            off.tag.cls("btn w off").attr("type", "button").flag("disabled", true).children(controlContent(e));
            return off;
        }
        Box box("a");
        box.tag.cls("btn w");
        styledAsButton(box);
        box.tag.attr("href", downloadSource(d.downloadBytes, d.downloadName))
            .attr("download", d.downloadName)
            .attr("data-ev", "tap")
            .children(controlContent(e));
        return box;
    }

    Box link(const Element& e) {
        Box box("button");
        box.tag.cls("btn w link")
            .attr("type", "button")
            .attr("data-ev", "tap")
            .flag("disabled", !e.enabled)
            .children(controlContent(e));
        return box;
    }

    // What every kind of text field takes of the attributes: the page's focus release (a changed
    // value blurs the focused field) and the placeholder's own size.
    static void fieldAttribute(const Modifier& m, Box& box) {
        if (m.name == "focusReleaseRequest") box.tag.attr("data-release", m.value);
        if (m.name == "placeholderFontSize")
            box.style.set("--placeholder-size", px(std::strtod(m.value.c_str(), nullptr)));
    }

    // What a phone's keyboard does as it types into a field: whether it capitalises (the field's
    // automatic capitalisation; a URL keyboard never does) and whether it corrects and checks the
    // spelling of what is typed.
    static void typingAttributes(const NodeData& d, Box& box) {
        std::string capitalization;
        bool uncorrected = false;
        for (const auto& m : d.modifiers) {
            if (m.kind != ModifierKind::attribute) continue;
            if (m.name == "textInputAutocapitalization") capitalization = m.value;
            if (m.name == "keyboardType" && m.value == "URL" && capitalization.empty()) capitalization = "never";
            if (m.name == "autocorrectionDisabled") uncorrected = m.value == "true";
        }
        if (capitalization == "never") box.tag.attr("autocapitalize", "none");
        else if (capitalization == "sentences" || capitalization == "words" || capitalization == "characters")
            box.tag.attr("autocapitalize", capitalization);
        if (uncorrected) box.tag.attr("autocorrect", "off").attr("spellcheck", "false");
    }

    Box field(const Element& e) {
        const NodeData& d = *e.node;
        if (d.kind == NodeKind::textField && d.axis == Axis::vertical) return growingField(e);
        Box box("input");
        box.tag.cls("field")
            .attr("type", d.kind == NodeKind::secureField ? "password" : "text")
            .attr("data-ev", "text")
            .attr("value", d.textBinding.get())
            .attr("placeholder", d.text);
        for (const auto& m : d.modifiers) {
            if (m.kind != ModifierKind::attribute) continue;
            if (m.name == "keyboardType" && m.value == "numberPad") box.tag.attr("inputmode", "numeric");
            if (m.name == "keyboardType" && m.value == "decimalPad") box.tag.attr("inputmode", "decimal");
            if (m.name == "keyboardType" && m.value == "URL") box.tag.attr("inputmode", "url");
            if (m.name == "textContentType" && m.value == "oneTimeCode") box.tag.attr("autocomplete", "one-time-code");
            if (m.name == "submitLabel") box.tag.attr("enterkeyhint", m.value);
            fieldAttribute(m, box);
            if (m.name == "selectsAllOnFocus" && m.value == "true") box.tag.attr("data-select-all", "1");
        }
        if (d.submitAction) box.tag.attr("data-submit", "1");
        if (d.pasteImageAction) box.tag.attr("data-paste", "1");
        typingAttributes(d, box);
        box.tag.flag("disabled", !e.enabled).empty();
        return box;
    }

    // A field that grows downward with its text: a text area of one row sized by its content,
    // held between the least and most height of the frame around it ("grow" in the style sheet).
    Box growingField(const Element& e) {
        const NodeData& d = *e.node;
        Box box("textarea");
        box.tag.cls("field grow").attr("data-ev", "text").attr("rows", "1").attr("placeholder", d.text);
        for (const auto& m : d.modifiers) {
            if (m.kind != ModifierKind::attribute) continue;
            if (m.name == "submitLabel") box.tag.attr("enterkeyhint", m.value);
            fieldAttribute(m, box);
        }
        if (d.submitAction) box.tag.attr("data-submit", "1");
        if (d.pasteImageAction) box.tag.attr("data-paste", "1");
        typingAttributes(d, box);
        box.tag.flag("disabled", !e.enabled).text(d.textBinding.get());
        return box;
    }

    Box editor(const Element& e) {
        Box box("textarea");
        box.tag.cls("field editor")
            .attr("data-ev", "text")
            .attr("placeholder", e.node->text)
            .flag("disabled", !e.enabled)
            .text(e.node->textBinding.get());
        if (e.node->pasteImageAction) box.tag.attr("data-paste", "1");
        typingAttributes(*e.node, box);
        return box;
    }

    Box toggle(const Element& e) {
        PageElement input("input");
        input.attr("type", "checkbox")
            .attr("data-ev", "toggle")
            .attr("data-id", e.key + ":input")
            .attr("data-target", e.key)
            .flag("checked", e.node->boolBinding.get())
            .flag("disabled", !e.enabled)
            .empty();
        if (takesHits(e)) input.cls("hit");
        Box box("label");
        box.tag.cls("row toggle");
        // A hidden label leaves the switch alone on screen; its title still names it to assistive tools.
        if (inherited_.labelStyle == "hidden") {
            if (!e.node->text.empty()) input.attr("aria-label", e.node->text);
            box.tag.cls("bare").child(input);
        } else {
            box.tag.children(children(e)).child(input);
        }
        return box;
    }

    // A label around a hidden file input: a click on the label opens the browser's file chooser.
    Box fileImporter(const Element& e) {
        PageElement input("input");
        input.attr("type", "file")
            .attr("accept", e.node->text)
            .attr("data-ev", "file")
            .attr("data-id", e.key + ":input")
            .attr("data-target", e.key)
            .flag("hidden", true)
            .flag("disabled", !e.enabled)
            .empty();
        Box box("label");
        box.tag.cls("btn w file");
        styledAsButton(box);
        box.tag.children(controlContent(e)).child(input);
        return box;
    }

    // A picker of a list's row is a form row: its title leading, the chosen value trailing; elsewhere
    // (and as segments) the value alone. Its title names the select to assistive tools either way.
    // The options' titles and values, in order.
    static std::vector<std::pair<std::string, std::string>> pickerOptions(const NodeData& d) {
        std::vector<std::pair<std::string, std::string>> options;
        for (const auto& option : d.taggedChildren()) {
            std::string title = option->text;
            if (title.empty() && !option->children.empty()) title = option->children.front().data().text;
            std::string value = option->tag.value_or("");
            options.emplace_back(title.empty() ? value : title, std::move(value));
        }
        return options;
    }

    // Segments: a row of equal buttons sharing the width, the chosen one raised. A group of radio
    // buttons to assistive tools and the keyboard (only the chosen one is in the tab order; the
    // arrow keys move the choice); a press chooses as the drop-down's choice does.
    Box segments(const Element& e) {
        const NodeData& d = *e.node;
        Box box("div");
        box.tag.cls("segs row").attr("role", "radiogroup");
        if (!d.text.empty()) box.tag.attr("aria-label", d.text);
        if (!e.enabled) box.tag.cls("off").attr("aria-disabled", "true");
        const std::string selected = d.textBinding.get();
        const auto options = pickerOptions(d);
        const bool anyChosen = std::any_of(options.begin(), options.end(),
                                           [&](const auto& option) { return option.second == selected; });
        bool first = true;
        for (const auto& [title, value] : options) {
            const bool chosen = value == selected;
            PageElement segment("button");
            segment.cls(chosen ? "btn seg hit on" : "btn seg hit")
                .attr("type", "button")
                .attr("role", "radio")
                .attr("aria-checked", chosen ? "true" : "false")
                .attr("tabindex", chosen || (first && !anyChosen) ? "0" : "-1")
                .attr("data-ev", "select")
                .attr("data-id", e.key + ":seg:" + value)
                .attr("data-target", e.key)
                .attr("data-value", value)
                .attr("title", title)
                .flag("disabled", !e.enabled)
                // A title its segment cannot hold is drawn smaller (to seven tenths), as a segmented
                // control's are, before it is cut: four titles on a small phone's picker read
                // 发布… and 发布… for 发布抽奖 and 发布记录.
                .child(PageElement("span").cls("segtitle").attr("style", "--minscale:0.7").text(title));
            box.tag.child(segment);
            first = false;
        }
        return box;
    }

    Box picker(const Element& e) {
        const NodeData& d = *e.node;
        if (ownAttribute(e, "pickerStyle") == "segmented") return segments(e);
        Box box("select");
        box.tag.cls("picker").attr("data-ev", "pick").flag("disabled", !e.enabled);
        if (!d.text.empty()) box.tag.attr("aria-label", d.text);
        const std::string style = ownAttribute(e, "pickerStyle");
        if (style == "menu" || style == "segmented") box.tag.cls(style);
        const Element* above = enclosing(e, true);
        const bool formRow = above && above->kind() == NodeKind::list && style != "segmented" && !d.text.empty() &&
                             inherited_.labelStyle != "hidden";
        std::string selected = d.textBinding.get();
        for (const auto& [title, value] : pickerOptions(d)) {
            box.tag.child(PageElement("option").attr("value", value).flag("selected", value == selected).text(title));
        }
        if (!formRow) return box;
        box.tag.attr("data-id", e.key + ":input").attr("data-target", e.key);
        if (takesHits(e)) box.tag.cls("hit");
        Box row("label");
        row.tag.cls("row pickrow")
            .child(PageElement("span").cls("text").text(d.text))
            .child(std::move(box.tag).build());
        return row;
    }

    Box slider(const Element& e) {
        const NodeData& d = *e.node;
        Box box("input");
        box.tag.cls("slider")
            .attr("type", "range")
            .attr("data-ev", "value")
            .attr("min", d.minimum)
            .attr("max", d.maximum)
            .attr("step", d.step ? htmlNum(*d.step) : std::string("any"))
            .attr("value", d.numberBinding.get())
            .flag("disabled", !e.enabled)
            .empty();
        return box;
    }

    Box progress(const Element& e) {
        if (e.node->fraction) {
            Box box("progress");
            box.tag.cls("progress").attr("max", 1.0).attr("value", *e.node->fraction);
            return box;
        }
        Box box("span");
        box.tag.cls("spinner");
        // A spinner takes the tint given to it (a platform spinner left untinted keeps the text's
        // colour), and "controlSize" large draws the platform's large ring.
        if (e.node->hasModifier(ModifierKind::tint)) box.tag.cls("tinted");
        for (const Modifier& m : e.node->modifiers) {
            if (m.kind == ModifierKind::attribute && m.name == "controlSize" && m.value == "large") box.tag.cls("lg");
        }
        return box;
    }

    Box scroll(const Element& e) {
        Box box = container(e, e.node->axis == Axis::horizontal ? "scroll row" : "scroll col");
        if (!e.node->showsIndicators) box.tag.cls("noindicators");
        if (e.node->anchoredAtEnd && e.node->axis == Axis::vertical) box.tag.attr("data-anchor", "end");
        // The window follows the view's geometry: the page tells it also when the content changes
        // size with no scroll. A view nobody follows is told at its scrolls only, and a change of its
        // content costs the window nothing.
        if (!e.node->scrollGeometryHandlers.empty()) box.tag.attr("data-geometry", "followed");
        box.style.set("align-items", "stretch");
        // A scroll view of one grouped list is the list's own scrolling (the window's lists do not
        // scroll by themselves): the list's surface is its background, below a short list too.
        if (const Element* list = scrolledList(e)) {
            groupedColours(*list, box.style);
            box.tag.cls("surface").cls(atEdge_.contains(&e) ? "edgebg" : "");
        }
        return box;
    }

    Box shape(const Element& e) {
        const NodeData& d = *e.node;
        Box box("div");
        box.tag.cls("shape");
        box.style.set("border-radius", radius(d.shape));
        bool painted = false;
        for (const auto& m : d.modifiers) {
            if (m.kind == ModifierKind::fill) {
                box.style.set("background", cssPaint(m.style, e.colorScheme));
                painted = true;
            }
            if (m.kind == ModifierKind::stroke && d.shape.trimmed() && d.shape.kind == Shape::Kind::circle) {
                // Part of the ring: an arc drawn where the whole stroke lies (inside the edge), from
                // the trailing edge clockwise, as long as the trim says.
                const double length = d.shape.trimTo - d.shape.trimFrom;
                if (length > 0) {
                    PageElement arc("circle");
                    arc.attr("cx", "50%")
                        .attr("cy", "50%")
                        .attr("style", "r:calc(50% - " + px(m.amount / 2) + ")")
                        .attr("pathLength", "1")
                        .attr("fill", "none")
                        .attr("stroke", cssColor(m.style, e.colorScheme))
                        .attr("stroke-width", m.amount)
                        .attr("stroke-linecap", rawValue(m.lineCap))
                        .attr("stroke-dasharray", htmlNum(length) + " 2")
                        .attr("stroke-dashoffset", htmlNum(-d.shape.trimFrom));
                    box.tag.child(PageElement("svg").cls("trim").attr("aria-hidden", "true").child(arc));
                }
                painted = true;
            } else if (m.kind == ModifierKind::stroke) {
                box.style.set("box-shadow", "inset 0 0 0 " + px(m.amount) + " " + cssColor(m.style, e.colorScheme));
                painted = true;
            }
        }
        const std::string material = ownAttribute(e, "material");
        if (!material.empty()) {
            // A material: a translucent fill (the scheme's, unless the shape has its own) over a
            // blur of what lies behind, so a control on it stays legible over text and pictures.
            box.tag.cls("material");
            if (!painted) {
                const bool thin = material == "ultraThin" || material == "thin";
                const bool dark = e.colorScheme == ColorScheme::dark;
                box.style.set("background", dark ? (thin ? "rgba(37,37,40,.55)" : "rgba(37,37,40,.75)")
                                                 : (thin ? "rgba(255,255,255,.55)" : "rgba(255,255,255,.75)"));
                painted = true;
            }
        }
        if (!painted) box.style.set("background", "currentColor");
        return box;
    }

    Box paint(const Element& e) {
        Box box("div");
        box.tag.cls("paint");
        box.style.set("background", cssPaint(e.node->paint, e.colorScheme));
        // A colour fills its room and so draws everywhere in it: in a layer of a ZStack over
        // another (a scrim under a dialog's card) it takes the presses there, as the platform hits a
        // colour view, and nothing behind hears them ("cover" in the sheet). One that shows nothing
        // (clear, or faded out) is hit nowhere.
        // So does one laid over its content by an overlay ("over" on the overlay's layer), where the
        // rest that draws nothing lets presses through.
        if ((aboveLayer_ > 0 || overlaid_ > 0) && insideControl_ == 0 && e.hitTesting && showsPaint(e))
            box.tag.cls("cover");
        return box;
    }

    static bool showsPaint(const Element& e) {
        const NodeData& d = *e.node;
        if (!d.paint.isGradient() && d.paint.color().resolve(e.colorScheme).alpha <= 0) return false;
        return std::none_of(d.modifiers.begin(), d.modifiers.end(), [](const Modifier& m) {
            return (m.kind == ModifierKind::opacity && m.amount <= 0) || (m.kind == ModifierKind::hidden && m.flag);
        });
    }

    // A button the page draws of its own (a bar's back button, a dialog's cancel), which sends `event`
    // for `target`.
    static PageElement ownButton(const char* classes, const char* event, const std::string& id,
                                 const std::string& target) {
        PageElement button("button");
        button.cls(classes)
            .attr("type", "button")
            .attr("data-ev", event)
            .attr("data-id", id)
            .attr("data-target", target);
        return button;
    }

    // The word the platform draws itself in, in the app's language.
    const char* inAppsLanguage(const char* chinese, const char* english) const {
        return inherited_.localization.rfind("zh", 0) == 0 ? chinese : english;
    }

    // Renders what stands at the top of a navigation stack's content or of a sheet: the box that draws
    // it meets the edge of the safe area there, and so do the boxes inside it that touch its top (see
    // markEdge); a plain background of such a box reaches under the bar or the grabber
    // (backgroundBleeds). Whether anything there reaches past the edge.
    template <typename Make>
    PageFragment atSafeAreaEdge(const Element& top, Make make, bool* reaches = nullptr) {
        const bool bleeds = markEdge(top);
        if (reaches) *reaches = bleeds;
        return make();
    }

    // Whether a modifier moves, insets from the top, clips or transforms what it wraps: the box
    // inside it no longer meets the edge its outer box meets (or its drawing may not leave it).
    static bool keepsFromTopEdge(const Modifier& m) {
        switch (m.kind) {
            case ModifierKind::padding: return m.insets.top > 0;
            case ModifierKind::frame: {
                const auto& l = m.limits;
                const bool sized = l.minHeight || l.maxHeight || l.idealHeight;
                return sized && m.limits.alignment.vertical != VerticalAlignment::top;
            }
            case ModifierKind::safeAreaInset: return m.edges.contains(Edge::top);
            case ModifierKind::offset:
            case ModifierKind::clipShape:
            case ModifierKind::cornerRadius:
            case ModifierKind::mask:
            case ModifierKind::scaleEffect:
            case ModifierKind::rotationEffect:
            case ModifierKind::blur:
            case ModifierKind::saturation: return true;
            default: return false;
        }
    }

    // The boxes of `children` that stand first in a column: the first that draws anything, looked
    // for through the views that draw no box of their own.
    static const Element* firstBox(const std::vector<std::unique_ptr<Element>>& children) {
        for (const auto& child : children) {
            if (!child || child->kind() == NodeKind::empty) continue;
            if (drawsNoBox(*child)) {
                if (const Element* inside = firstBox(child->children)) return inside;
                continue;
            }
            return child.get();
        }
        return nullptr;
    }

    // The boxes of `children` laid over one another (or side by side) whose tops meet the top of the
    // stack that holds them: all of them where it aligns them at its top, otherwise those that fill
    // its height.
    void layersAtTop(const std::vector<std::unique_ptr<Element>>& children, bool alignedAtTop,
                     std::vector<const Element*>& out) {
        for (const auto& child : children) {
            if (!child || child->kind() == NodeKind::empty) continue;
            if (drawsNoBox(*child)) layersAtTop(child->children, alignedAtTop, out);
            else if (alignedAtTop || flexOf(*child).h) out.push_back(child.get());
        }
    }

    // A list drawn in a grouped style, and a vertical scroll view that holds nothing but one (the
    // window's lists scroll in one): their grouped surface is their own background.
    static bool groupedList(const Element& e) {
        const std::string style = ownAttribute(e, "listStyle");
        return e.kind() == NodeKind::list &&
               (style.empty() || style == "automatic" || style == "insetGrouped" || style == "grouped");
    }
    static const Element* scrolledList(const Element& e) {
        if (e.kind() != NodeKind::scrollView || e.node->axis != Axis::vertical) return nullptr;
        const Element* only = nullptr;
        std::vector<const Element*> pending;
        for (const auto& child : e.children)
            if (child && child->kind() != NodeKind::empty) pending.push_back(child.get());
        while (pending.size() == 1 && drawsNoBox(*pending.front())) {
            const Element* group = pending.front();
            pending.clear();
            for (const auto& child : group->children)
                if (child && child->kind() != NodeKind::empty) pending.push_back(child.get());
        }
        if (pending.size() == 1) only = pending.front();
        return only && groupedList(*only) ? only : nullptr;
    }

    // Marks `e`, whose outermost box meets the top edge of the safe area, and the boxes inside it
    // that meet it as well, as the platform's frames do: the one a view that draws no box shows, the
    // first of a column, the layers of a ZStack (the children of a row) that reach its top, the top
    // page of a navigation stack (its bar floats over the page), as long as no modifier keeps them
    // from the edge. A scroll view's or a list's content is not at the edge: it is inset from it.
    // Records which boxes leave their place to a background that reaches past the edge: those of
    // the element whose background it is, from that background's box out, and every box of the
    // elements around it. Whether anything in `e` reaches past the edge.
    bool markEdge(const Element& e) {
        atEdge_.insert(&e);
        const auto& modifiers = e.node->modifiers;
        // A layer a modifier draws beside the content (an overlay, a shaped background, content
        // kept in the safe area) is placed by the box it is drawn in, which must keep its place; a
        // plain background kept on its own box would be drawn over what reaches past the edge.
        const bool passes = std::none_of(modifiers.begin(), modifiers.end(),
                                         [](const Modifier& m) { return keepsFromTopEdge(m); }) &&
                            std::all_of(modifiers.begin(), modifiers.end(), [&](const Modifier& m) {
                                const std::size_t at = static_cast<std::size_t>(&m - modifiers.data());
                                switch (m.kind) {
                                    case ModifierKind::overlay:
                                    case ModifierKind::backgroundShape: return false;
                                    case ModifierKind::background: return backgroundBleeds(e, at);
                                    case ModifierKind::backgroundContent:
                                        return contentIgnoresTopSafeArea(e, at) && backgroundBleeds(e, at);
                                    default: return true;
                                }
                            });
        std::vector<const Element*> inside;
        if (passes) {
            switch (e.kind()) {
                case NodeKind::group:
                case NodeKind::component:
                case NodeKind::vstack:
                case NodeKind::lazyVStack:
                    if (const Element* first = firstBox(e.children)) inside.push_back(first);
                    break;
                case NodeKind::zstack:
                    layersAtTop(e.children, e.node->alignment.vertical == VerticalAlignment::top, inside);
                    break;
                case NodeKind::hstack:
                    layersAtTop(e.children, e.node->verticalAlignment == VerticalAlignment::top, inside);
                    break;
                case NodeKind::navigationStack:
                    if (!e.children.empty() && e.children.back()) inside.push_back(e.children.back().get());
                    break;
                default: break;
            }
        }
        bool below = false;
        for (const Element* child : inside) below = markEdge(*child) || below;
        std::optional<int> own;
        if (groupedList(e) || scrolledList(e)) own = -1;
        for (std::size_t at = modifiers.size(); at-- > 0 && !own;) {
            const Modifier& m = modifiers[at];
            if ((m.kind == ModifierKind::background && backgroundBleeds(e, at)) ||
                (m.kind == ModifierKind::backgroundContent && contentIgnoresTopSafeArea(e, at) &&
                 backgroundBleeds(e, at)))
                own = static_cast<int>(at);
        }
        if (below) edgeFrom_[&e] = -1;
        else if (own) edgeFrom_[&e] = *own;
        return below || own;
    }

    // The boxes of `e` that leave their place to a background past the edge, as Rendered keeps it.
    int edgeMark(const Element& e) const {
        const auto found = edgeFrom_.find(&e);
        return found == edgeFrom_.end() ? 0 : found->second + 2;
    }

    // Whether the box drawn for the modifier at `at` (-1: the innermost) leaves its place to a
    // background that reaches past the safe area's edge ("edge" in the sheet).
    bool edgeBox(const Element& e, int at) const {
        const auto found = edgeFrom_.find(&e);
        return found != edgeFrom_.end() && at >= found->second;
    }

    // Whether the background content at `at` ignores the safe area at the top.
    static bool contentIgnoresTopSafeArea(const Element& e, std::size_t at) {
        const Element* content = at < e.modifierContent.size() ? e.modifierContent[at].get() : nullptr;
        return content &&
               std::any_of(content->node->modifiers.begin(), content->node->modifiers.end(), [](const Modifier& own) {
                   return own.kind == ModifierKind::ignoresSafeArea && own.edges.contains(Edge::top);
               });
    }

    // Whether the background (the modifier at `at`) of an element lies under the bar or the grabber
    // as well as under the element: the platform's plain background ignores the safe areas, which
    // only matters where its box meets one, that is where the element's outermost box meets the top
    // edge of a stack's content or of a sheet, and nothing after it moves, insets or clips the box
    // it paints.
    bool backgroundBleeds(const Element& e, std::size_t at) const {
        if (!atEdge_.contains(&e)) return false;
        const auto& modifiers = e.node->modifiers;
        return std::none_of(modifiers.begin() + static_cast<std::ptrdiff_t>(at) + 1, modifiers.end(),
                            [](const Modifier& m) {
                                switch (m.kind) {
                                    case ModifierKind::offset:
                                    case ModifierKind::clipShape:
                                    case ModifierKind::cornerRadius:
                                    case ModifierKind::mask:
                                    case ModifierKind::scaleEffect:
                                    case ModifierKind::rotationEffect: return true;
                                    default: return wraps(m.kind);
                                }
                            });
    }

    Box navigation(const Element& e) {
        Box box("div");
        box.tag.cls("nav col");
        if (e.children.empty()) return box;
        const Element& top = *e.children.back();
        std::string title;
        bool largeTitle = false;  // a stack's root page asking for the large title style
        bool hidden = false;
        std::vector<const Element*> toolbar;
        std::vector<const Element*> pending{&top};
        while (!pending.empty()) {
            const Element* p = pending.back();
            pending.pop_back();
            if (p->kind() == NodeKind::navigationStack && p != &e && p != &top) continue;
            if (title.empty() && p->node->navigationTitle) {
                title = *p->node->navigationTitle;
                largeTitle = ownAttribute(*p, "navigationBarTitleDisplayMode") == "large";
            }
            hidden = hidden || p->node->navigationBarHidden;
            for (const auto& item : p->toolbar) toolbar.push_back(item.get());
            for (auto it = p->children.rbegin(); it != p->children.rend(); ++it) pending.push_back(it->get());
        }
        PageElement bar("div");
        bar.cls(largeTitle && e.children.size() == 1 ? "navbar row large" : "navbar row")
            .attr("data-id", e.key + ":bar");
        // The bar's three places: its leading items, the title (centred over the bar where the items
        // beside it leave the room, as the platform's inline title stands) and its trailing items.
        PageElement lead("div"), trail("div");
        lead.cls("navside row lead");
        trail.cls("navside row trail");
        if (e.children.size() > 1) {
            lead.child(ownButton("btn back hit", "back", e.key + ":back", e.key)
                           .child(icon("chevron.left"))
                           // The bar's own back button speaks the app's language, as the platform's does.
                           .text(inAppsLanguage("返回", "Back")));
        }
        // Each item goes to the bar's leading end, its middle (in place of the title) or its trailing
        // end, as the platform places toolbar items.
        std::vector<ToolbarPlace> places = toolbarPlaces(toolbar);
        PageFragment principal;
        for (std::size_t i = 0; i < toolbar.size(); ++i) {
            if (places[i] == ToolbarPlace::leading) lead.children(element(*toolbar[i]));
            else if (places[i] == ToolbarPlace::principal) append(principal, element(*toolbar[i]));
            else trail.children(element(*toolbar[i]));
        }
        bar.child(std::move(lead));
        if (principal.empty()) bar.child(PageElement("span").cls("navtitle").text(title));
        else bar.child(PageElement("div").cls("navtitle row principal").children(principal));
        bar.child(std::move(trail));
        if (!hidden) box.tag.child(bar);
        // A background that reaches under the bar reaches up to the stack's top; a stack at the top
        // of a sheet lets it reach on under the grabber, to the sheet's top.
        const bool inner = atEdge_.contains(&e);
        bool reaches = false;
        PageFragment content = atSafeAreaEdge(
            top, [&] { return element(top); }, &reaches);
        if (reaches && !inner) box.tag.cls("edgecb");
        box.tag.child(
            PageElement("div").cls("navcontent col fw fh").attr("data-id", e.key + ":content").children(content));
        return box;
    }

    Box tabs(const Element& e) {
        Box box("div");
        box.tag.cls("tabs col")
            .child(PageElement("div")
                       .cls("tabcontent col fw fh")
                       .attr("data-id", e.key + ":content")
                       .children(children(e)));
        PageElement bar("div");
        bar.cls("tabbar row").attr("data-id", e.key + ":bar");
        std::string selected = e.node->textBinding.get();
        for (const auto& tab : e.node->taggedChildren()) {
            std::string value = tab->tag.value_or("");
            PageElement item("button");
            item.cls(value == selected ? "btn tab hit selected" : "btn tab hit")
                .attr("type", "button")
                .attr("data-ev", "select")
                .attr("data-id", e.key + ":tab:" + value)
                .attr("data-target", e.key)
                .attr("data-value", value);
            if (tab->tabSymbol) item.child(icon(*tab->tabSymbol));
            item.child(PageElement("span").text(tab->tabTitle.value_or(value)));
            bar.child(item);
        }
        box.tag.child(bar);
        return box;
    }

    Box chart(const Element& e) {
        const NodeData& d = *e.node;
        Box box("div");
        box.tag.cls("chart");
        double height = 170;
        for (const auto& m : d.modifiers) {
            if (m.kind == ModifierKind::frame && m.limits.minHeight && m.flag) height = *m.limits.minHeight;
        }
        box.style.set("height", px(height));
        if (d.chart) box.tag.markup(chartSvg(*d.chart, e.colorScheme, height));
        return box;
    }

    // An embedded page: the frame (the page's own once drawn) and, hidden beside it, the app's
    // answers for the page script to post into it (web/client.js relays both ways).
    Box webFrame(const Element& e) {
        const NodeData& d = *e.node;
        Box box("div");
        box.tag.cls("webframe");
        const std::string origin = frameOrigin(d.text);
        if (origin.empty()) return box;
        box.tag.attr("data-frame-origin", origin);
        PageElement frame("iframe");
        frame.attr("data-id", e.key + ":frame")
            .attr("src", d.text)
            .attr("sandbox", "allow-scripts allow-forms allow-same-origin")
            .flag("credentialless")
            .attr("referrerpolicy", "no-referrer")
            .attr("allow", "")
            .owned();
        if (const Modifier* m = d.lastModifier(ModifierKind::accessibilityLabel)) frame.attr("title", m->value);
        box.tag.child(frame);
        PageElement answers("div");
        answers.cls("frameout").attr("data-id", e.key + ":out").flag("hidden");
        for (const auto& delivery : window_.frameDeliveries(e.id)) {
            PageElement answer("i");
            answer.attr("data-seq", std::to_string(delivery.sequence));
            if (!delivery.route.empty()) answer.attr("data-to", delivery.route);
            answer.attr("data-msg", delivery.message);
            answers.child(answer);
        }
        box.tag.child(answers);
        return box;
    }

    Box content(const Element& e) {
        switch (e.kind()) {
            case NodeKind::vstack:
            case NodeKind::lazyVStack: return stack(e, true);
            case NodeKind::hstack:
            case NodeKind::lazyHStack: return stack(e, false);
            case NodeKind::zstack: return zstack(e);
            case NodeKind::lazyVGrid: return grid(e);
            case NodeKind::spacer: return spacer(e);
            case NodeKind::divider: return divider(e);
            case NodeKind::text: return text(e);
            case NodeKind::label: return label(e);
            case NodeKind::image: return image(e);
            case NodeKind::button: return button(e);
            case NodeKind::navigationLink: return link(e);
            case NodeKind::textField:
            case NodeKind::secureField: return field(e);
            case NodeKind::textEditor: return editor(e);
            case NodeKind::toggle: return toggle(e);
            case NodeKind::fileImporter: return fileImporter(e);
            case NodeKind::picker: return picker(e);
            case NodeKind::slider: return slider(e);
            case NodeKind::progressView: return progress(e);
            case NodeKind::scrollView: return scroll(e);
            case NodeKind::list: return list(e);
            case NodeKind::section: {
                // A section's header (its first child) reads as its header, not as a first row.
                Box box = container(e, "list col");
                if (e.node->spacing == 1.0 && !e.children.empty()) box.tag.cls("headed");
                return box;
            }
            case NodeKind::shape: return shape(e);
            case NodeKind::fill: return paint(e);
            case NodeKind::navigationStack: return navigation(e);
            case NodeKind::tabView: return tabs(e);
            case NodeKind::chart: return chart(e);
            case NodeKind::webFrame: return webFrame(e);
            default: return container(e, "w");   // group, component, geometry reader and the rest
        }
    }

    // ---- modifiers --------------------------------------------------------------------------

    // Modifier kinds that need a wrapper of their own (they change the box around the content).
    static bool wraps(ModifierKind k) {
        switch (k) {
            case ModifierKind::padding:
            case ModifierKind::frame:
            case ModifierKind::background:
            case ModifierKind::backgroundShape:
            case ModifierKind::backgroundContent:
            case ModifierKind::overlay:
            case ModifierKind::safeAreaInset:
            case ModifierKind::border: return true;
            default: return false;
        }
    }

    // Whether the modifier greys the box it is drawn on (a disabled view: "dim" in the sheet).
    static bool dims(const Modifier& m) { return m.kind == ModifierKind::disabled && m.flag; }

    // Whether the modifier holds the element at its ideal width.
    static bool fixesWidth(const Modifier& m) { return m.kind == ModifierKind::fixedSize && m.x; }

    // Whether the element is the content of a sideways scroll view (through views that only hold
    // it), and neither it nor they give it a width: it is offered none, as the platform's sideways
    // scroll view offers its content unlimited width.
    static bool offeredNoWidth(const Element& e) {
        const auto givesWidth = [](const Element& at) {
            return std::any_of(at.node->modifiers.begin(), at.node->modifiers.end(), [](const Modifier& m) {
                return m.kind == ModifierKind::frame && (m.limits.minWidth || m.limits.idealWidth ||
                                                         (m.limits.maxWidth && *m.limits.maxWidth != infinity));
            });
        };
        for (const Element* at = &e;; at = at->parent) {
            if (givesWidth(*at)) return false;
            const Element* holder = at->parent;
            if (!holder) return false;
            if (holder->kind() == NodeKind::scrollView) return holder->node->axis == Axis::horizontal;
            if ((holder->kind() != NodeKind::component && holder->kind() != NodeKind::group) ||
                holder->children.size() != 1)
                return false;
        }
    }

    // What the least width of an element's content is: its own where something in it keeps a
    // width of its own (held at its ideal width, or a frame of a fixed width) and nothing is cut to
    // one line (such a line may be cut down to its first letters, where the browser's least width of
    // its box is the whole line); otherwise what its texts broken between any two characters leave.
    // Kept with the nodes of an element (whose content is then the same): a row of a long list
    // is walked once, not by every stack around it at every render.
    using Least = LeastWidth;
    Least leastWidth(const Element& e) const {
        if (memo_ && e.rendered) return std::static_pointer_cast<const Rendered>(e.rendered)->least;
        return ownLeastWidth(e);
    }
    // The same read from the element's modifiers and its children's.
    Least ownLeastWidth(const Element& e) const {
        const auto& modifiers = e.node->modifiers;
        for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) {
            if (fixesWidth(*m) || (m->kind == ModifierKind::frame && m->flag && m->limits.minWidth)) return Least::own;
            if (m->kind == ModifierKind::lineLimit && m->count && *m->count == 1) return Least::cut;
        }
        Least least = Least::free;
        for (const auto& child : e.children) {
            if (!child) continue;
            const Least c = leastWidth(*child);
            if (c == Least::cut) return c;
            if (c == Least::own) least = c;
        }
        return least;
    }

    // Whether the element's modifier at `at` is a frame that holds a scroll view to a most height
    // where it is offered one: the scroll view takes the height it is offered, up to that most, so
    // it is that tall also with little or nothing to scroll (a column sized by its content, a bar's
    // inset, offered it by no free room, drew an empty one 0 high and a short one as short as its
    // rows). Held at its ideal height by a fixedSize it is as tall as its rows.
    static bool heldScrollFrame(const Element& e, std::size_t at) {
        const auto& modifiers = e.node->modifiers;
        const Modifier& m = modifiers[at];
        if (e.kind() != NodeKind::scrollView || m.kind != ModifierKind::frame || m.flag || !m.limits.maxHeight ||
            *m.limits.maxHeight == infinity || *m.limits.maxHeight <= 0)
            return false;
        const bool heldIdeal = std::any_of(modifiers.begin(), modifiers.end(), [](const Modifier& other) {
            return other.kind == ModifierKind::fixedSize && other.y;
        });
        return !heldIdeal && offeredHeight(e);
    }

    // Whether the element's parent offers it a height of its own, as the platform's stacks do, and
    // not the height it asks for: the content of a vertical scroll view, of a list, of a popover or
    // of a box held at its ideal height is asked for its own. What a modifier lays beside its
    // element (an overlay, a background, a bar's inset) is offered the room the element has.
    static bool offeredHeight(const Element& e) {
        for (const Element *child = &e, *p = e.parent; p; child = p, p = p->parent) {
            if (std::any_of(p->modifierContent.begin(), p->modifierContent.end(),
                            [&](const auto& content) { return content.get() == child; }))
                return true;
            const NodeKind k = p->kind();
            // A sheet offers its content its own height; a popover sizes itself to its content.
            if (k == NodeKind::sheet || k == NodeKind::fullScreenCover) return true;
            if (k == NodeKind::popover) return false;
            if ((k == NodeKind::scrollView && p->node->axis == Axis::vertical) || k == NodeKind::list ||
                k == NodeKind::lazyVStack)
                return false;
            for (const Modifier& m : p->node->modifiers)
                if (m.kind == ModifierKind::fixedSize && m.y) return false;
        }
        return true;
    }

    // Modifier kinds that change nothing of how the element's boxes are drawn or laid out.
    static bool drawsNothing(ModifierKind k) {
        switch (k) {
            case ModifierKind::accessibilityLabel:
            case ModifierKind::accessibilityTraits:
            case ModifierKind::accessibilityHidden:
            case ModifierKind::accessibilityIdentifier:
            case ModifierKind::attribute:
            case ModifierKind::ignoresSafeArea: return true;
            default: return false;
        }
    }

    void styleModifier(const Modifier& m, Style& s, ColorScheme scheme) {
        switch (m.kind) {
            case ModifierKind::font:
                s.set("font-size", px(m.font.pointSize()));
                s.set("font-weight", std::to_string(cssWeight(m.font.resolvedWeight())));
                if (m.font.design() == Font::Design::monospaced) s.set("font-family", "ui-monospace, monospace");
                if (m.font.design() == Font::Design::rounded) s.set("font-family", "ui-rounded, sans-serif");
                if (m.font.design() == Font::Design::serif) s.set("font-family", "ui-serif, serif");
                break;
            case ModifierKind::fontWeight: s.set("font-weight", std::to_string(cssWeight(m.font.resolvedWeight()))); break;
            case ModifierKind::foregroundStyle: s.set("color", cssColor(m.style, scheme)); break;
            case ModifierKind::tint: s.set("--tint", cssColor(m.style, scheme)); break;
            case ModifierKind::tracking: s.set("letter-spacing", px(m.amount)); break;
            // The page shrinks the text to fit its lines, down to this share of its size.
            case ModifierKind::minimumScaleFactor: s.set("--minscale", htmlNum(std::clamp(m.amount, 0.01, 1.0))); break;
            case ModifierKind::lineSpacing: s.set("line-height", "calc(1.2em + " + px(m.amount) + ")"); break;
            case ModifierKind::lineLimit:
                if (m.count && *m.count == 1) {
                    s.set("white-space", "nowrap");
                    // The limit reaches the texts inside a container too (their own rule wraps).
                    s.set("--textwrap", "nowrap");
                    s.set("overflow", "hidden");
                    s.set("text-overflow", "ellipsis");
                    // One line is cut at its container's edge: a flex column sizes a child to its
                    // text, which would otherwise run on past the room it was given.
                    s.set("max-width", "100%");
                } else if (m.count) {
                    // The texts inside wrap again under a limit of one line further out; each is
                    // clamped to these lines in its own box (see Inherited::lineLimit).
                    s.set("--textwrap", "pre-wrap");
                }
                break;
            case ModifierKind::multilineTextAlignment: {
                static const char* names[] = {"left", "center", "right"};
                s.set("text-align", names[static_cast<int>(m.amount) % 3]);
                break;
            }
            case ModifierKind::clipShape:
                s.set("overflow", "hidden");
                s.set("border-radius", radius(m.shape));
                break;
            case ModifierKind::cornerRadius:
                s.set("overflow", "hidden");
                s.set("border-radius", px(m.amount));
                break;
            case ModifierKind::opacity: s.set("opacity", htmlNum(m.amount)); break;
            case ModifierKind::zIndex:
                s.set("position", "relative");
                s.set("z-index", htmlNum(std::round(m.amount)));
                break;
            case ModifierKind::offset: s.transform("translate(" + px(m.x) + "," + px(m.y) + ")"); break;
            case ModifierKind::scaleEffect: s.transform("scale(" + htmlNum(m.amount) + ")"); break;
            case ModifierKind::rotationEffect: s.transform("rotate(" + htmlNum(m.amount) + "deg)"); break;
            case ModifierKind::animation:
                if (m.flag) {
                    const std::string timing = cssTiming(m.animation);
                    s.set("transition", "transform " + timing + ",opacity " + timing);
                }
                break;
            case ModifierKind::transition: {
                // The page fades the element in as it is inserted (not when this style comes later)
                // and a copy of it out where it stood as it is removed.
                const Transition& t = m.transition;
                if (t.animation) {
                    s.set("--fade", cssTiming(*t.animation));
                    if (t.insertionScale != 1) s.set("--fade-scale", htmlNum(std::max(t.insertionScale, 0.0)));
                }
                if (t.removal) {
                    s.set("--fade-out", cssTiming(*t.removal));
                    if (t.removalOffsetX != 0 || t.removalOffsetY != 0)
                        s.set("--fade-move", px(t.removalOffsetX) + "," + px(t.removalOffsetY));
                }
                break;
            }
            case ModifierKind::shadow:
                s.filter("drop-shadow(" + px(m.x) + " " + px(m.y) + " " + px(m.amount) + " " + cssColor(m.style, scheme) + ")");
                break;
            case ModifierKind::blur: s.filter("blur(" + px(m.amount) + ")"); break;
            case ModifierKind::saturation: s.filter("saturate(" + htmlNum(m.amount) + ")"); break;
            case ModifierKind::mask: {
                const std::string paint = cssPaint(m.style, scheme);
                const std::string image = m.style.isGradient() ? paint : "linear-gradient(" + paint + "," + paint + ")";
                s.set("-webkit-mask-image", image);
                s.set("mask-image", image);
                break;
            }
            case ModifierKind::layoutPriority:
                // A stack too short for its children squeezes one of a higher priority last (a
                // flex item's share of the shortfall is its shrink factor times its size).
                if (m.amount > 0) s.set("flex-shrink", "0.001");
                break;
            case ModifierKind::fixedSize:
                // At its ideal size on the fixed axes: a stack never squeezes it.
                if (m.x || m.y) s.set("flex-shrink", "0");
                if (m.x) s.set("white-space", "nowrap");
                break;
            case ModifierKind::hidden:
                if (m.flag) s.set("visibility", "hidden");
                break;
            case ModifierKind::disabled:
                if (m.flag) s.set("opacity", "0.45");
                break;
            case ModifierKind::allowsHitTesting:
                if (!m.flag) s.set("pointer-events", "none");
                break;
            case ModifierKind::textSelection:
                if (m.flag) {
                    s.set("user-select", "text");
                    s.set("-webkit-user-select", "text");
                }
                break;
            default: break;
        }
    }

    // What routes a press to the element's gestures: its tap (of a node that is no control), its
    // pointer, its magnification, its long press and its menu. They stand on the box of its hit
    // area (see hitArea) or the one they cover (gestureArea), and the page measures the pointer's
    // points on that box.
    void pressAttributes(const Element& e, PageElement& tag) {
        const NodeData& d = *e.node;
        if (!e.contextMenu.empty()) tag.attr("data-menu", e.key);
        if (d.tapAction && d.kind != NodeKind::button && d.kind != NodeKind::navigationLink) tag.attr("data-ev", "tap");
        if (d.pointerAction && e.enabled) {
            tag.attr("data-pointer", "1");
            if (ownAttribute(e, "pointerPan") == "vertical") tag.attr("data-pan", "y");
        }
        if (d.magnifyAction && e.enabled) tag.attr("data-magnify", "1");
        if (d.longPressAction && e.enabled) {
            tag.attr("data-longpress",
                     htmlNum(std::round(d.longPressDuration * 1000)) + "," + htmlNum(d.longPressDistance));
        }
    }

    // A control a press taps as the page's click on it does (a button that neither opens a menu
    // nor hands the browser a download, a navigation link).
    static bool tapsAsControl(const Element& e) {
        const NodeData& d = *e.node;
        if (d.kind == NodeKind::navigationLink) return true;
        return d.kind == NodeKind::button && !d.menuOnTap && !d.downloadBytes;
    }

    // Where a content shape makes the hit area of the box of the modifier it follows (a frame, a
    // padding, a background), not the element's own box, as the platform's views are written: a
    // symbol in a 48-point frame with the shape after the frame takes presses across the 48
    // points. The index of that box's wrapping modifier, or none where the hit area is the
    // element's own box (no shape, or the shape before every wrapping modifier).
    static std::optional<std::size_t> hitArea(const NodeData& d) {
        std::optional<std::size_t> shape;
        for (std::size_t k = 0; k < d.modifiers.size(); ++k)
            if (d.modifiers[k].kind == ModifierKind::contentShape) shape = k;
        if (!shape) return std::nullopt;
        for (std::size_t k = *shape + 1; k-- > 0;)
            if (wraps(d.modifiers[k].kind)) return k;
        return std::nullopt;
    }

    // The box a gesture covers where that is not the element's own box: the one the modifiers
    // applied before its last gesture built (`Text("x").padding(20).background(…).onTapGesture`
    // takes the tap on the padded background), as a gesture modifier covers the view it is applied
    // to. The index of that box's wrapping modifier, or none. A control keeps its own box.
    static std::optional<std::size_t> gestureArea(const NodeData& d) {
        if (!d.tapAction && !d.pointerAction && !d.magnifyAction && !d.longPressAction && d.contextMenu.empty())
            return std::nullopt;
        if (isControl(d.kind)) return std::nullopt;
        for (std::size_t k = std::min(d.gesturePlace, d.modifiers.size()); k-- > 0;)
            if (wraps(d.modifiers[k].kind)) return k;
        return std::nullopt;
    }

    // Wrapping modifiers that draw nothing of their own over their room (a padding, a frame, a
    // border's inside, an inset's room, what an overlay lays is its own): a press there is no more
    // the element's than what lies behind.
    static bool emptyRoom(ModifierKind k) {
        return k == ModifierKind::padding || k == ModifierKind::frame || k == ModifierKind::overlay ||
               k == ModifierKind::border || k == ModifierKind::safeAreaInset;
    }

    // The content shape that makes the element's hit area where that is no rectangle (a circle, a
    // capsule, rounded corners): the page takes presses on the hit area's box only inside it, as the
    // platform hits such a view by its shape ("hitshape" in the sheet, its outline in --hitclip).
    static bool hitShape(const NodeData& d, PageElement& tag, Style& style) {
        const Modifier* shape = d.lastModifier(ModifierKind::contentShape);
        if (!shape || shape->shape.kind == Shape::Kind::rectangle) return false;
        // A circle is the largest that fits the box, about its centre; the others fill the box.
        const Shape::Kind kind = shape->shape.kind;
        style.set("--hitclip", kind == Shape::Kind::circle    ? std::string("circle(closest-side)")
                               : kind == Shape::Kind::ellipse ? std::string("ellipse(50% 50%)")
                                                              : "inset(0 round " + radius(shape->shape) + ")");
        tag.cls("hitshape");
        return true;
    }

    // Whether the element's own box draws nothing (a stack, a group, a spacer without a content
    // shape, whatever gestures or menu it has): in a layer of a ZStack over another, a press on
    // it passes to what lies behind ("thru" in the sheet, marked there only), as the platform hits a
    // view only where it draws. What it holds that draws (a text, a picture, a control, a card's
    // background) takes it. A view that takes no hits (allowsHitTesting(false), or inside one) is
    // such a box whatever it draws, and so is all it holds.
    static bool drawsNothingItself(const Element& e) {
        if (!e.hitTesting) return true;
        const NodeData& d = *e.node;
        switch (d.kind) {
            case NodeKind::group:
            case NodeKind::component:
            case NodeKind::geometryReader:
            case NodeKind::vstack:
            case NodeKind::hstack:
            case NodeKind::zstack:
            case NodeKind::lazyVStack:
            case NodeKind::lazyHStack:
            case NodeKind::lazyVGrid:
            case NodeKind::spacer: break;
            default: return false;
        }
        // A gesture (a tap, the pointer, a long press, a menu) without a content shape is felt only
        // where the view draws, as the platform hits it.
        return !d.refreshAction && d.mediaSurface.empty() && !d.pageOwned && !d.passesTouches &&
               !d.hasModifier(ModifierKind::contentShape);
    }

    // Attributes every element's own box carries (`presses`: with what routes a press to its
    // gestures, where its hit area is that box).
    void identify(const Element& e, PageElement& tag, bool presses = true) {
        const NodeData& d = *e.node;
        tag.attr("data-id", e.key);
        if (d.explicitId) tag.attr("data-key", *d.explicitId);
        std::string identifier = d.identifier();
        if (!identifier.empty()) tag.attr("data-testid", identifier);
        if (const Modifier* m = d.lastModifier(ModifierKind::accessibilityLabel)) tag.attr("aria-label", m->value);
        // Selection as assistive tools read it: the buttons of a tab bar are its tabs, one selected;
        // elsewhere a selected element is the current one of its set.
        const bool selected = hasTrait(d, "isSelected");
        if (hasTrait(d, "isTabBar")) {
            tag.attr("role", "tablist");
        } else if (inherited_.tabBar && (d.kind == NodeKind::button || d.kind == NodeKind::navigationLink)) {
            tag.attr("role", "tab").attr("aria-selected", selected ? "true" : "false");
        } else if (selected) {
            tag.attr("aria-selected", "true").attr("aria-current", "true");
        }
        // An element adjusted by increment and decrement (the timeline of a player, say) is a
        // slider to assistive tools, its value the text it gives for it; one given the button or
        // the header trait is a button or a heading. A value of anything else and a hint are read
        // after its name, the value first.
        const std::string value = ownAttribute(e, "accessibilityValue");
        std::string description;
        if (hasAction(d, "increment") && hasAction(d, "decrement")) {
            tag.attr("role", "slider");
            // A keyboard moves it as it moves any slider once it has the focus: the page asks for
            // the adjustments it names (the arrows step it; Page Up and Down take larger steps and
            // Home and End go to its ends where it offers them).
            if (e.enabled) {
                std::string adjustments;
                for (const char* name :
                     {"increment", "decrement", "pageIncrement", "pageDecrement", "minimum", "maximum"})
                    if (hasAction(d, name)) adjustments += (adjustments.empty() ? "" : " ") + std::string(name);
                tag.attr("tabindex", "0").attr("data-adjust", adjustments);
            }
            if (!value.empty()) tag.attr("aria-valuetext", value);
            // A value given as a percentage is also its place between 0 and 100.
            if (value.size() > 1 && value.back() == '%' && value.find_first_not_of("0123456789") == value.size() - 1) {
                tag.attr("aria-valuemin", "0")
                    .attr("aria-valuemax", "100")
                    .attr("aria-valuenow", value.substr(0, value.size() - 1));
            }
        } else {
            if (hasTrait(d, "isButton") && d.kind != NodeKind::button && d.kind != NodeKind::navigationLink)
                tag.attr("role", "button");
            description = value;
        }
        if (hasTrait(d, "isHeader")) tag.attr("role", "heading").attr("aria-level", "2");
        if (const std::string hint = ownAttribute(e, "accessibilityHint"); !hint.empty())
            description += (description.empty() ? "" : "，") + hint;
        if (!description.empty()) tag.attr("aria-description", description);
        if (const Modifier* m = d.lastModifier(ModifierKind::accessibilityHidden); m && m->flag)
            tag.attr("aria-hidden", "true");
        // A row with swipe actions (Node::swipeActions): the page drags its face over its actions.
        if (const std::string swipe = ownAttribute(e, "swipe"); !swipe.empty()) {
            tag.cls("sw" + swipe);
            if (swipe == "row") tag.attr("data-swipe", e.key);
        }
        if (d.pageOwned) tag.owned();
        if (!d.mediaSurface.empty()) tag.attr("data-surface", d.mediaSurface);
        if (!d.scrollName.empty()) tag.attr("data-scroll-name", d.scrollName);
        if (!d.followedScroll.empty()) {
            tag.attr("data-follows", d.followedScroll);
            if (d.followCapName.empty()) tag.attr("data-follow-cap", htmlNum(d.followCap));
            else tag.attr("data-follow-cap-of", d.followCapName);
        }
        if (presses) pressAttributes(e, tag);
        // The platform's pointer visibility ("hidden"): the window draws no mouse pointer over it.
        if (ownAttribute(e, "pointerVisibility") == "hidden") tag.cls("nopointer");
        if (d.refreshAction && e.enabled) tag.attr("data-refresh", window_.isRefreshing(e.id) ? "busy" : "1");
        if (d.keyAction && !d.pressKeys.empty()) {
            std::string keys;
            for (const auto& k : d.pressKeys) keys += (keys.empty() ? "" : " ") + k;
            tag.attr("data-keys", keys);
        }
        if (d.fullscreen) tag.attr("data-fullscreen", d.fullscreen->get() ? "1" : "0");
        if (d.passesTouches) tag.cls("pass");
        if (d.hiddenUnderKeyboard) tag.attr("data-keyboard", "hides");
    }

    // The element's context menu: its buttons in a hidden panel that the page opens at the pointer
    // on a secondary click or long press (they are tapped like any button).
    PageNodePtr contextMenu(const Element& e) {
        PageFragment items;
        for (const auto& item : e.contextMenu) append(items, element(*item));
        return PageElement("div")
            .cls("ctxmenu col")
            .attr("data-id", e.key + ":menu")
            .attr("data-menu-for", e.key)
            .flag("hidden")
            .children(items)
            .build();
    }

    // The layer an overlay or background places over or under its content; it takes no clicks
    // itself (only interactive nodes inside it do).
    PageNodePtr placement(const Element& e, std::size_t i, const Modifier& m) {
        Style s;
        s.set("justify-content", justify(m.alignment.vertical));
        s.set("align-items", justify(m.alignment.horizontal));
        const bool over = m.kind == ModifierKind::overlay;
        if (over) s.set("z-index", "1");
        // A background that ignores the safe area at the top reaches under the bar of the
        // navigation stack it stands at the top of, and under a sheet's grabber ("bleed" in the sheet).
        const bool bleeds = m.kind == ModifierKind::backgroundContent && contentIgnoresTopSafeArea(e, i) &&
                            backgroundBleeds(e, i);
        if (over) ++overlaid_;
        PageFragment content = e.modifierContent[i] ? element(*e.modifierContent[i]) : PageFragment();
        if (over) --overlaid_;
        return PageElement("div")
            .cls(bleeds ? "w fw fh deco bleed"
                 : over ? "w fw fh deco over"
                        : "w fw fh deco")
            .style(s)
            .attr("data-id", e.key + ":m" + std::to_string(i))
            .children(std::move(content))
            .build();
    }

    // The nodes of one element (none, one, or its children's when it draws no box of its own). A
    // memoizing renderer keeps them on the element and takes them back while the element lives on,
    // is made in the same surroundings and reads no binding.
    PageFragment element(const Element& e) {
        const bool insideControl = insideControl_ > 0;
        const bool aboveLayer = aboveLayer_ > 0;
        const bool overlaid = overlaid_ > 0;
        if (memo_ && e.rendered) {
            auto kept = std::static_pointer_cast<const Rendered>(e.rendered);
            if (kept->insideControl == insideControl && kept->aboveLayer == aboveLayer && kept->overlaid == overlaid &&
                kept->inherited == inherited_ && kept->atEdge == atEdge_.contains(&e) &&
                kept->edgeFrom == edgeMark(e)) {
                for (const auto& picture : kept->pictures) pictureSource(picture);
                for (const auto& picture : kept->awaited) awaitedSource(picture);
                for (const auto& [bytes, name] : kept->downloads) downloadSource(bytes, name);
                givingChild_ = givingChild_ || kept->givesWay;
                return kept->nodes;
            }
        }
        const bool outerReads = readsBindings_;
        const bool outerGiving = givingChild_;
        auto outerPictures = std::move(pictures_);
        auto outerAwaited = std::move(awaited_);
        auto outerDownloads = std::move(downloads_);
        const Inherited inherited = inherited_;
        readsBindings_ = readsBindings(e);
        givingChild_ = false;
        pictures_.clear();
        awaited_.clear();
        downloads_.clear();
        inherited_.adopt(e);

        PageFragment nodes = make(e);
        const bool gives = std::any_of(nodes.begin(), nodes.end(), givesWay);

        inherited_ = inherited;
        if (memo_) {
            if (readsBindings_) {
                e.rendered.reset();
            } else {
                const Flex flex = flexOf(e);
                e.rendered = std::make_shared<const Rendered>(
                    Rendered{insideControl, inherited, nodes, pictures_, awaited_, downloads_, flex.w, flex.h,
                             flex.capped, flex.cappedHeight, gives, atEdge_.contains(&e), edgeMark(e), ownLeastWidth(e),
                             aboveLayer, overlaid});
            }
        }
        readsBindings_ = readsBindings_ || outerReads;
        givingChild_ = outerGiving || gives;
        outerPictures.insert(outerPictures.end(), pictures_.begin(), pictures_.end());
        pictures_ = std::move(outerPictures);
        outerAwaited.insert(outerAwaited.end(), awaited_.begin(), awaited_.end());
        awaited_ = std::move(outerAwaited);
        outerDownloads.insert(outerDownloads.end(), downloads_.begin(), downloads_.end());
        downloads_ = std::move(outerDownloads);
        return nodes;
    }

    PageFragment make(const Element& e) {
        const NodeData& d = *e.node;
        if (d.kind == NodeKind::sheet || d.kind == NodeKind::fullScreenCover || d.kind == NodeKind::alert ||
            d.kind == NodeKind::confirmationDialog || d.kind == NodeKind::popover) {
            return {presented(e)};
        }
        if (d.kind == NodeKind::empty) return {};
        // A group draws no box of its own, unless a popover needs one to stand beside.
        const bool anchorsPopover = std::any_of(d.presentations.begin(), d.presentations.end(),
                                                [](const Presentation& p) { return p.kind == NodeKind::popover; });
        if ((d.kind == NodeKind::group || d.kind == NodeKind::component) && d.modifiers.empty() && !anchorsPopover) {
            PageFragment nodes = children(e);
            // A scroll request names such a node by its explicit id (a ForEach's row of a view of
            // the app's own): the first box it draws carries the id for the page to find it by.
            if (d.explicitId && !nodes.empty() && !nodes.front()->name.empty()) {
                const auto& attributes = nodes.front()->attributes;
                const bool named = std::any_of(attributes.begin(), attributes.end(),
                                               [](const auto& a) { return a.first == "data-key"; });
                if (!named) {
                    auto first = std::make_shared<PageNode>(*nodes.front());
                    first->attributes.emplace_back("data-key", *d.explicitId);
                    nodes.front() = std::move(first);
                }
            }
            return nodes;
        }

        bool hits = takesHits(e);
        Box box = content(e);
        // Whether a box inside its outermost one gives way in a row (a badge of a lower priority, or a
        // column holding one, at any depth, or its own box of a lower priority under more modifiers'):
        // in a row the outermost gives way as well, unless it fills the width or is held at its ideal
        // width ("givein" in the sheet). What its modifiers draw (an overlay, an inset) is not its
        // content.
        const bool held = std::any_of(d.modifiers.begin(), d.modifiers.end(),
                                      [](const Modifier& m) { return fixesWidth(m); });
        bool insideGives = givingChild_ && !held;
        Flex flex = baseFlex(e);
        // A box that fills a row's width keeps at least its content's least width where that is its
        // own ("lw" in the sheet): a spacer beside it takes only the room left.
        const Element* above = enclosing(e, false);
        const bool inRow = above && (above->kind() == NodeKind::hstack || above->kind() == NodeKind::lazyHStack);
        const bool stack = d.kind == NodeKind::vstack || d.kind == NodeKind::hstack || d.kind == NodeKind::zstack;
        // Read once, and only where it is asked: it walks the element's content down to the kept nodes.
        const bool line = d.kind == NodeKind::text;
        const bool labelled = d.kind == NodeKind::button || d.kind == NodeKind::navigationLink;
        const Least least = inRow || stack || line || labelled ? ownLeastWidth(e) : Least::free;
        const bool ownLeast = inRow && least == Least::own;
        // One whose content keeps a width of its own while it keeps none itself (a column of a badge
        // held at its ideal width over a button, beside texts that wrap) is never given less than
        // that content's least width ("lo" in the sheet): squeezed like any box of the row, the
        // column cut the badge it holds (the room's header read "在…") or left a frame of a fixed
        // width running under its neighbour. (One held itself keeps its width by its own box.)
        const bool heldItself = std::any_of(d.modifiers.begin(), d.modifiers.end(), [](const Modifier& m) {
            return fixesWidth(m) || (m.kind == ModifierKind::frame && m.flag && m.limits.minWidth);
        });
        const bool ownLeastWithin = ownLeast && !heldItself;
        // A stack whose least width is that of a line cut to one (and nothing in it of a width of its
        // own) is never wider than the room it is offered, nor are the boxes drawn around it ("cutw"
        // in the sheet): a column sizes a child to its content, and a leading column of such a line
        // in a frame filling a row took the line's whole width, under the row's other children,
        // where the line is cut to the room with an ellipsis. So is a text held to one line itself,
        // and its padding and frames: the platform offers the text the room inside its padding, where
        // it is cut (a button's padded title ran past the button over its neighbours). So is a
        // button or a link whose label is such a line: the label is offered the button's room (a
        // ledger's date ran 3 to 6 points under the clear button beside it, its button as wide as
        // the whole line).
        const bool cutLeast = (stack || line || labelled) && least == Least::cut;
        // A stack that fills the height only by scroll views each as tall as its frame's most (as
        // they are wherever they are offered room) is as tall as its content, as the platform's
        // stacks are, and so are the boxes drawn around it up to a frame of its height ("hug" in the
        // sheet): stretched to the room, a card's column stood taller than its rows, its last
        // button far above the card's bottom edge.
        bool hug = false;
        if (flex.h && stack) {
            hug = std::all_of(e.children.begin(), e.children.end(), [&](const auto& child) {
                if (!child || !flexOf(*child).h) return true;
                // Through the views that only hold one (a view of its own whose body is the scroll
                // view: a chat composer's suggestions box).
                const Element* held = child.get();
                while ((held->kind() == NodeKind::component || held->kind() == NodeKind::group) &&
                       held->children.size() == 1 && held->children.front())
                    held = held->children.front().get();
                if (held->kind() != NodeKind::scrollView) return false;
                for (std::size_t at = 0; at < held->node->modifiers.size(); ++at)
                    if (heldScrollFrame(*held, at)) return true;
                return false;
            });
        }
        // Taking hits, the element takes them across the box its content shape follows; a control
        // stays the control (its focus, its keys), and a press on that box outside it taps it.
        const std::optional<std::size_t> hitAt = hits ? hitArea(d) : std::nullopt;
        // The gestures stand on the outer of the shape's box and the box they cover.
        const std::optional<std::size_t> gestureAt = gestureArea(d);
        const std::optional<std::size_t> pressAt = hitAt && (!gestureAt || *gestureAt < *hitAt) ? hitAt : gestureAt;
        // Inside a control nothing of its content takes a press of its own (the control does): a
        // gesture there (a poster's long press in a card) is felt across its own box.
        const bool passesOwn = aboveLayer_ > 0 && drawsNothingItself(e) && !(hits && insideControl_ > 0);
        if (hits && (!hitAt || interactive(e)) && !passesOwn) box.tag.cls("hit");
        if (hits && !hitAt) hitShape(d, box.tag, box.style);
        if (passesOwn) box.tag.cls("thru");
        if (interactive(e) && !e.enabled) box.tag.cls("off");
        identify(e, box.tag, !pressAt);
        if (d.visibilityAction) box.tag.attr("data-watch", "1");  // the page reports it in and out of view

        // Modifiers that only restyle merge into the innermost box until a wrapping one comes.
        std::size_t i = 0;
        for (; i < d.modifiers.size() && !wraps(d.modifiers[i].kind); ++i) {
            styleModifier(d.modifiers[i], box.style, e.colorScheme);
            applyFlex(d.modifiers[i], flex);
            if (fixesWidth(d.modifiers[i])) box.tag.cls("fx");
            if (dims(d.modifiers[i])) box.tag.cls("dim");
        }
        if (insideGives && i == d.modifiers.size() && !flex.w) box.tag.cls("givein");
        if (ownLeast && i == d.modifiers.size() && flex.w) box.tag.cls("lw");
        if (ownLeastWithin && i == d.modifiers.size() && !flex.w) box.tag.cls("lo");
        if (hug && flex.h) box.tag.cls("hug");
        if (cutLeast) box.tag.cls("cutw");
        if (edgeBox(e, -1)) box.tag.cls("edge");
        box.tag.cls(flex.classes()).style(box.style);
        PageNodePtr node = std::move(box.tag).build();

        // Whether a fixed-size frame lies inside the box being made: the boxes drawn around it (its
        // background, a clip that hides what overflows) are what a stack sizes, and they must not
        // squeeze it either.
        bool holdsSize = false;
        // Its size with the padding around it, as the least size of each of those boxes: a grid's
        // box (a background's, an overlay's) asks nothing of its least width otherwise, so what
        // holds it (a button whose label is a 36 x 36 circle) was squeezed in a crowded row, and the
        // circle drawn on that box came out an oval 34 wide. Each is none while infinite, as are the
        // caps below (no frame holds a box to an infinite size, and a most size of infinity is none).
        double heldWidth = infinity, heldHeight = infinity;
        // The most width of the flexible frame inside the box being made, with the padding around it
        // since: the boxes drawn around such a frame (its background, an overlay, a clip, padding)
        // are as wide as it is, not as wide as they are offered. Stretched to the width offered, a
        // card held to 330 points drew its surface across the whole screen, its text at one side.
        double widthCap = infinity;
        // The same of its most height: a card's fill laid after a frame held to a most height is as
        // tall as the frame, not as tall as the room the frame was offered.
        double heightCap = infinity;
        for (int wrapper = 0; i < d.modifiers.size(); ++wrapper) {
            const Modifier& m = d.modifiers[i];
            const std::size_t at = i;
            Style s;
            std::string cls = "w";
            PageFragment inner{node};
            switch (m.kind) {
                case ModifierKind::padding:
                    s.set("padding", px(m.insets.top) + " " + px(m.insets.trailing) + " " + px(m.insets.bottom) + " " +
                                         px(m.insets.leading));
                    s.set("align-items", "stretch");
                    break;
                case ModifierKind::frame: {
                    const auto& l = m.limits;
                    if (m.flag) {
                        if (l.minWidth) s.set("width", px(*l.minWidth)), s.set("flex-shrink", "0");
                        if (l.minHeight) s.set("height", px(*l.minHeight)), s.set("flex-shrink", "0");
                        holdsSize = l.minWidth || l.minHeight;
                        if (l.minWidth) heldWidth = *l.minWidth;
                        if (l.minHeight) heldHeight = *l.minHeight;
                        // It lays a stack it holds out at the stack's own size in exactly its own,
                        // placed at its alignment ("ff" in the sheet): a stack larger than it (a
                        // zoomed photo in a crop square) overflows round that place, never squeezed
                        // to it (its layers then spilled from its top edge).
                        if (holdsSize) cls += " ff";
                        // A ZStack with a layer that fills (a fill under a larger photo, a scroll
                        // view) is not stretched to it either ("ffw", "ffh"): each such layer is
                        // offered its size and takes it, so the stack is as large as the frame or
                        // as its larger layers, and overflows round the frame's alignment as any
                        // stack; stretched to the frame, its larger layers spilled from its top
                        // leading corner.
                        if (l.minWidth) cls += " ffw", s.set("--ffw", px(*l.minWidth));
                        if (l.minHeight) cls += " ffh", s.set("--ffh", px(*l.minHeight));
                    } else {
                        holdsSize = false;
                        heldWidth = infinity;
                        heldHeight = infinity;
                        if (l.minWidth) s.set("min-width", px(*l.minWidth));
                        if (l.maxWidth && *l.maxWidth != infinity) {
                            // As wide as it is offered up to its limit, placed by its parent's
                            // alignment (a stretched box held to a limit would keep to the start).
                            // The class leaves its width to the parent's alignment where that is
                            // the horizontal one (and in a ZStack its height too); in a row a frame
                            // of unlimited height still takes the row's height.
                            s.set("max-width", px(*l.maxWidth));
                            s.set("width", "100%");
                            cls += " mw";
                        }
                        if (l.minHeight) s.set("min-height", px(*l.minHeight));
                        if (l.maxHeight && *l.maxHeight != infinity) s.set("max-height", px(*l.maxHeight));
                        if (l.idealWidth && !l.minWidth) s.set("min-width", "min(" + px(*l.idealWidth) + ", 100%)");
                    }
                    s.set("align-items", justify(l.alignment.horizontal));
                    s.set("justify-content", justify(l.alignment.vertical));
                    break;
                }
                case ModifierKind::background:
                case ModifierKind::backgroundShape: {
                    const bool shaped = m.kind == ModifierKind::backgroundShape;
                    if (!shaped && !backgroundBleeds(e, at)) {
                        s.set("background", cssPaint(m.style, e.colorScheme));
                        break;
                    }
                    // The shape is laid on the content's box and takes no part in its layout: the
                    // box's text baseline is its content's (a badge's capsule in a row aligned at
                    // its first text baseline stood with its bottom on the baseline). A plain
                    // background that meets a safe-area edge is laid so too, as a layer the sheet
                    // lets reach under the bar and the grabber, as one that ignores the safe area.
                    cls = "z zd";
                    Style paint;
                    paint.set("background", cssPaint(m.style, e.colorScheme));
                    if (shaped) paint.set("border-radius", radius(m.shape));
                    inner.insert(inner.begin(), PageElement("div")
                                                    .cls(shaped ? "shape deco" : "w fw fh deco bleed")
                                                    .style(paint)
                                                    .attr("data-id", e.key + ":m" + std::to_string(at))
                                                    .build());
                    break;
                }
                case ModifierKind::backgroundContent:
                    cls = "z zd";
                    inner.insert(inner.begin(), placement(e, at, m));
                    break;
                case ModifierKind::overlay:
                    cls = "z zd";
                    // The overlay lies above its own content only: its layer is ordered inside this
                    // box, never above the content of the boxes that follow (a page backdrop's
                    // glow over the page drawn on it).
                    s.set("isolation", "isolate");
                    inner.push_back(placement(e, at, m));
                    // The overlays that follow (with nothing between them that draws) lie in the
                    // same box, each above the one before, as they would over one another: an
                    // overlay that comes or goes is a layer in or out of that box, never a box
                    // more or less around the content, which the page would have to make anew
                    // (its scroll places, fields and pictures with it).
                    for (std::size_t next = i + 1; next < d.modifiers.size(); ++next) {
                        const ModifierKind kind = d.modifiers[next].kind;
                        if (kind == ModifierKind::overlay) {
                            inner.push_back(placement(e, next, d.modifiers[next]));
                            i = next;
                        } else if (!drawsNothing(kind)) {
                            break;
                        }
                    }
                    break;
                case ModifierKind::safeAreaInset: {
                    cls = "col sai";
                    s.set("align-items", "stretch");
                    s.set("gap", px(m.amount));
                    PageFragment inset = e.modifierContent[at] ? element(*e.modifierContent[at]) : PageFragment();
                    PageNodePtr main = PageElement("div")
                                           .cls("col fw fh saimain")
                                           .attr("data-id", e.key + ":main")
                                           .children(inner)
                                           .build();
                    inner = m.edges.contains(Edge::top) ? inset : PageFragment();
                    inner.push_back(main);
                    if (!m.edges.contains(Edge::top)) append(inner, inset);
                    break;
                }
                case ModifierKind::border:
                    s.set("box-shadow", "inset 0 0 0 " + px(m.amount) + " " + cssColor(m.style, e.colorScheme));
                    break;
                default: break;
            }
            if (m.kind == ModifierKind::frame) {
                const auto& l = m.limits;
                if (m.flag) {
                    if (l.minWidth) widthCap = infinity;
                    if (l.minHeight) heightCap = infinity;
                } else {
                    if (l.maxWidth) {
                        widthCap = *l.maxWidth;
                    } else if (l.minWidth) {
                        widthCap = infinity;
                    }
                    if (l.maxHeight) {
                        heightCap = *l.maxHeight;
                    } else if (l.minHeight) {
                        heightCap = infinity;
                    }
                }
            } else if (m.kind == ModifierKind::safeAreaInset) {
                widthCap = infinity;
                heightCap = infinity;
            } else {
                if (widthCap != infinity) {
                    if (m.kind == ModifierKind::padding) widthCap += m.insets.leading + m.insets.trailing;
                    s.set("max-width", px(widthCap));
                    s.set("width", "100%");
                    cls += " mw";
                }
                if (heightCap != infinity) {
                    if (m.kind == ModifierKind::padding) heightCap += m.insets.top + m.insets.bottom;
                    s.set("max-height", px(heightCap));
                }
            }
            const bool scrollHeld = flex.h && heldScrollFrame(e, at);
            // What a frame does to the height (or a bar's inset) ends the run of boxes as tall as
            // their content.
            if ((m.kind == ModifierKind::frame && (m.limits.minHeight || m.limits.maxHeight)) ||
                m.kind == ModifierKind::safeAreaInset)
                hug = false;
            applyFlex(m, flex);
            bool gives = false, fixedWidth = false;
            for (++i; i < d.modifiers.size() && !wraps(d.modifiers[i].kind); ++i) {
                styleModifier(d.modifiers[i], s, e.colorScheme);
                if (dims(d.modifiers[i])) cls += " dim";
                applyFlex(d.modifiers[i], flex);
                fixedWidth = fixedWidth || fixesWidth(d.modifiers[i]);
                if (d.modifiers[i].kind != ModifierKind::layoutPriority || d.modifiers[i].amount == 0) continue;
                // A box of its own priority (a badge that gives way first) holds its content at its
                // own width as it gives way, so what is inside is cut within it, not centred past
                // its edges.
                s.set("align-items", "stretch");
                gives = d.modifiers[i].amount < 0 && !flex.w;
            }
            // In a row one of a lower priority is offered what the others leave (the sheet's "give"
            // class); one held at its ideal width keeps it whatever its priority ("fx"): nothing
            // offers it less.
            if (fixedWidth) cls += " fx";
            else if (gives) cls += " give";
            // Held at its ideal width inside a frame of a least width: as wide as the wider of the two
            // (the frame's least width set here stands in for the sheet's least width of its class).
            if (fixedWidth && m.kind == ModifierKind::frame && !m.flag && m.limits.minWidth && !m.limits.maxWidth)
                s.set("width", "max-content");
            if (insideGives && i == d.modifiers.size() && !flex.w) cls += " givein";  // the outermost box
            if (ownLeast && i == d.modifiers.size() && flex.w) cls += " lw";
            if (ownLeastWithin && i == d.modifiers.size() && !flex.w) cls += " lo";
            insideGives = insideGives || (gives && !held);
            if (holdsSize) {
                s.set("flex-shrink", "0");
                if (m.kind == ModifierKind::padding) {
                    heldWidth += m.insets.leading + m.insets.trailing;
                    heldHeight += m.insets.top + m.insets.bottom;
                }
                if (heldWidth != infinity) s.set("min-width", px(heldWidth));
                if (heldHeight != infinity) s.set("min-height", px(heldHeight));
            }
            if (scrollHeld && flex.h) s.set("height", px(*m.limits.maxHeight));
            if (hug && flex.h) cls += " hug";
            if (cutLeast) cls += " cutw";
            if (edgeBox(e, static_cast<int>(at))) cls += " edge";
            PageElement wrapping("div");
            const bool hitBox = hitAt && at <= *hitAt && *hitAt < i;
            const bool pressBox = pressAt && at <= *pressAt && *pressAt < i;
            // Between the element's own box (or its shape's) and the box its gestures cover: room
            // that draws nothing passes a press to what lies behind.
            const bool gestureRoom = gestureAt && at <= *gestureAt && (!hitAt || at > *hitAt);
            if (hitBox) hitShape(d, wrapping, s);
            wrapping.cls(cls)
                .cls(d.passesTouches ? "pass" : "")
                .cls(flex.classes())
                .style(s)
                .attr("data-id", e.key + ":w" + std::to_string(wrapper));
            if (hitBox) {
                wrapping.cls("hit").attr("data-target", e.key);
                if (pressBox) pressAttributes(e, wrapping);
                if (tapsAsControl(e)) wrapping.attr("data-ev", "tap");
            } else {
                if (pressBox) {
                    wrapping.attr("data-target", e.key);
                    pressAttributes(e, wrapping);
                }
                // Room around the content, or what lies over it: no more drawn than the element
                // itself draws there (a background does, the layer it lays under the content), and
                // nothing of a view that takes no hits in a layer over another.
                if ((aboveLayer_ > 0 && !e.hitTesting) || ((aboveLayer_ > 0 || gestureRoom) && emptyRoom(m.kind)))
                    wrapping.cls("thru");
            }
            // Hidden under the keyboard whole: its padding and background with it.
            if (d.hiddenUnderKeyboard) wrapping.attr("data-keyboard", "hides");
            wrapping.children(inner);
            node = std::move(wrapping).build();
        }
        PageFragment nodes{node};
        if (!e.contextMenu.empty()) nodes.push_back(contextMenu(e));
        return nodes;
    }

    // ---- presented layers -------------------------------------------------------------------

    PageNodePtr presented(const Element& layer) {
        const NodeData& d = *layer.node;
        PageElement backdrop("div");
        backdrop.cls("backdrop");
        const auto content = d.kind == NodeKind::sheet ? layer.sheetContent() : std::vector<const Element*>{};
        if (d.kind == NodeKind::sheet && layer.dismissHeld()) {
            // Held open: the backdrop takes presses outside and nothing closes the sheet but its own controls.
            backdrop.cls("hit").attr("data-id", layer.key + ":backdrop");
        } else if (d.kind == NodeKind::sheet || d.kind == NodeKind::confirmationDialog || d.kind == NodeKind::popover) {
            backdrop.cls("hit")
                .attr("data-ev", "dismiss")
                .attr("data-id", layer.key + ":backdrop")
                .attr("data-target", layer.key);
        } else {
            backdrop.attr("data-id", layer.key + ":backdrop");
        }
        PageElement panel("div");
        panel.cls("panel col").attr("data-id", layer.key + ":panel");
        bool large = d.kind == NodeKind::sheet;  // opens at the large detent, over all but a strip of the window
        std::string offered;                     // the heights a drag moves the sheet between, when more than one
        if (!content.empty()) {
            // A sheet opens at its first detent (of the outermost content element that has some);
            // "medium" is half the window.
            const auto withDetents = std::find_if(content.begin(), content.end(),
                                                  [](const Element* e) { return !e->node->detents.empty(); });
            const auto& detents = (withDetents != content.end() ? *withDetents : content.back())->node->detents;
            Style height;
            if (!detents.empty() && detents.front() == "medium") height.set("height", "50%");
            if (!detents.empty() && detents.front().rfind("height:", 0) == 0) {
                height.set("height", px(std::strtod(detents.front().c_str() + 7, nullptr)));
            }
            large = large && height.empty();
            panel.style(height);
            if (detents.size() > 1)
                for (const auto& detent : detents) offered += (offered.empty() ? "" : ",") + detent;
        }
        if (d.kind == NodeKind::popover) {
            // Placed by the page beside the presenting element's outermost box (the one that holds
            // its modifiers), which the page finds from the element's key.
            static const char* edges[] = {"", "top", "leading", "", "bottom", "", "", "", "trailing"};
            panel.cls("popover")
                .attr("data-anchor", layer.parent ? layer.parent->key : std::string())
                .attr("data-edge", edges[static_cast<int>(d.arrowEdge)])
                .child(PageElement("div")
                           .cls("col sheetcontent")
                           .attr("data-id", layer.key + ":content")
                           .children(children(layer)));
        } else if (d.kind == NodeKind::sheet || d.kind == NodeKind::fullScreenCover) {
            if (d.kind == NodeKind::sheet) panel.child(PageElement("div").cls("grabber"));
            PageFragment shown = layer.children.size() == 1 && layer.children.front()
                                     ? atSafeAreaEdge(*layer.children.front(), [&] { return children(layer); })
                                     : children(layer);
            panel.child(PageElement("div")
                            .cls("col fw fh sheetcontent")
                            .attr("data-id", layer.key + ":content")
                            .children(shown));
        } else {
            // A confirmation dialog is drawn as the phone's action sheet: its cancelling buttons stand
            // in a card of their own below the card of the title, the message and the other buttons
            // (in a regular width the style sheet hides that card and keeps the first as a popover).
            const bool actionSheet = d.kind == NodeKind::confirmationDialog;
            bool headed = !d.text.empty() && d.dragIndicator != Visibility::hidden;
            PageFragment head, buttons, cancelling;
            if (headed) head.push_back(PageElement("div").cls("dialogtitle").text(d.text).build());
            // A divider among the buttons sets the groups it parts apart, as the platform's menus
            // and sheets draw their sections: a band across the card where the line between two
            // buttons would be ("dialoggap" in the sheet). One before the first button, after the
            // last or beside another parts nothing.
            bool gapWaits = false;
            for (const auto& child : layer.children) {
                if (!child) continue;
                if (child->kind() == NodeKind::divider) {
                    gapWaits = !buttons.empty();
                    continue;
                }
                if (child->node->tag && *child->node->tag == "message") {
                    head.push_back(PageElement("div").cls("dialogmessage").children(element(*child)).build());
                    headed = true;
                } else {
                    const bool cancels = actionSheet && child->node->role == ButtonRole::cancel;
                    if (gapWaits && !cancels) {
                        buttons.push_back(PageElement("div").cls("dialoggap").attr("aria-hidden", "true").build());
                        gapWaits = false;
                    }
                    append(cancels ? cancelling : buttons, element(*child));
                }
            }
            // A confirmation dialog always offers a way out: where none of its buttons cancels, the
            // platform adds its own, which closes the dialog and does nothing else.
            if (actionSheet && cancelling.empty()) {
                cancelling.push_back(ownButton("btn w hit", "dismiss", layer.key + ":cancel", layer.key)
                                         .child(PageElement("span").cls("text").text(inAppsLanguage("取消", "Cancel")))
                                         .build());
            }
            // With neither a title nor a message nothing stands above the first button to set it off from.
            PageElement list("div");
            list.cls(headed ? "dialogbuttons col" : "dialogbuttons col bare").children(buttons);
            if (!actionSheet) {
                panel.children(head).child(std::move(list));
            } else {
                // In a regular width the page draws it as a popover beside the element that presents
                // it (found from its key, as a popover's anchor is), without the cancel card: a press
                // outside or Esc cancels there.
                panel.cls("cards").attr("data-anchor", layer.parent ? layer.parent->key : std::string());
                if (!head.empty() || !buttons.empty()) {
                    PageElement card("div");
                    card.cls("dialogcard col").children(head);
                    if (!buttons.empty()) card.child(std::move(list));
                    panel.child(std::move(card));
                }
                panel.child(PageElement("div")
                                .cls("dialogcard cancelcard col")
                                .child(PageElement("div").cls("dialogbuttons col bare").children(cancelling)));
            }
        }
        PageElement shown("div");
        shown.cls("layer").cls(rawValue(d.kind)).attr("data-id", layer.key);
        // A layer drawn in a scheme of its own (its content prefers one the window does not) carries
        // it, so that its panel and the texts without a colour of their own follow it.
        const Element* window = &layer;
        while (window->parent) window = window->parent;
        if (layer.colorScheme != window->colorScheme) shown.cls(rawValue(layer.colorScheme));
        if (large) shown.attr("data-detent", "large");
        if (!offered.empty()) shown.attr("data-detents", offered);
        shown.child(backdrop).child(panel);
        return std::move(shown).build();
    }
};

}  // namespace

std::string HtmlRenderer::escape(const std::string& text) { return escapeHTML(text); }

std::string HtmlRenderer::contentHash(const Bitmap& bitmap) { return SHA256::hexDigest(std::string_view(bitmap.bytes)); }
std::string HtmlRenderer::contentHash(std::string_view bytes) { return SHA256::hexDigest(bytes); }

std::shared_ptr<const PageNode> HtmlRenderer::renderTree(const Window& window, const Options& options) {
    auto root = std::make_shared<PageNode>();
    root->name = "div";
    root->children = Renderer(window, options).body();
    return root;
}

std::string HtmlRenderer::renderBody(const Window& window, const Options& options) {
    Options once = options;
    once.reuseRendered = false;
    return html(Renderer(window, once).body());
}

std::string_view HtmlRenderer::iconSprite() { return web::iconSprite; }

// In a browser window a phone's width or narrower the app is a phone: a 390-point frame as tall as
// the window. From 640 CSS pixels on it is a tablet: the root takes the window's width up to the
// largest tablet's (1366) and all of its height (the window hears the size and turns regular across,
// WindowSizeClasses), and sheets are centred form sheets as on a tablet.
//
// Stacks (.z) put every child in the same cell; each child is positioned, so the browser paints
// them in their order whatever an earlier one is drawn with (a fade, a move, a filter or a picture
// the page positions make a stacking context, which would otherwise be painted above its later
// siblings and take their clicks).
//
// The root and each layer tell the browser their scheme (color-scheme), so that the browser's own
// controls and popups are drawn in it. The browser draws a picker's menu in its options' colours over
// a light ground of its own, so they are the scheme's (Canvas, CanvasText): the window's text was
// white on white in dark.
std::string HtmlRenderer::styleSheet() {
    return R"CSS(
*{box-sizing:border-box;margin:0}
body{font-family:-apple-system,"Noto Sans CJK SC","Noto Sans SC","PingFang SC","WenQuanYi Micro Hei",system-ui,sans-serif;background:#555;display:flex;justify-content:center;padding:16px}
.sprite{position:absolute;width:0;height:0;overflow:hidden}
#root,#area{width:min(390px,calc(100vw - 32px));height:max(480px,calc(100vh - 32px))}
#area{position:absolute;visibility:hidden;pointer-events:none}
#root{position:relative;overflow:hidden;display:flex;flex-direction:column;border-radius:36px;font-size:17px;--tint:#007AFF}
#root.light{background:#fff;color:#000;color-scheme:light}#root.dark{background:#000;color:#fff;color-scheme:dark}
#root>.layer.light{color:#000;color-scheme:light}#root>.layer.dark{color:#fff;color-scheme:dark}
.col,.w,.nav,.tabs,.list,.scroll{display:flex;flex-direction:column;min-width:0;min-height:0}
.w{align-items:center;justify-content:center}
.row{display:flex;flex-direction:row;min-width:0}
.lazytail,.lazyhead{flex:none;align-self:stretch;min-height:1px;overflow-anchor:none}.scroll.col:not([data-anchor=end]):has(.placed){overflow-anchor:none}.grid>.lazytail{grid-column:1/-1}
.z{display:grid;min-width:0;min-height:0}.z>*{grid-area:1/1;position:relative}
.ff>:is(.z,.col,.row):not(.fh){flex-shrink:0}
.ffw>.z.fw:not(.zd){align-self:auto}.ffw>.z.fw:not(.zd)>.fw{width:var(--ffw);justify-self:auto}
.ffh>.z.fh:not(.zd,.hug){flex:0 0 auto}.ffh>.z.fh:not(.zd,.hug)>.fh:not(.hug){height:var(--ffh);align-self:auto}
.z>.fw{justify-self:stretch}.z>.fh{align-self:stretch}
.sai>*{flex-shrink:0}.sai>.saimain{flex-shrink:1}
/* the inset keeps its content's size even when it holds something flexible (a sideways scroll view) */
.col.sai>:not(.saimain){flex:0 0 auto}
.col>.fw,.w>.fw,.nav>.fw,.tabs>.fw,.list>.fw,.scroll.col>.fw{align-self:stretch}
/* one that fills the height is given the room its siblings leave at their own heights: a column too
   short for them all squeezes it first (a share of the shortfall is the shrink factor times the size)
   and the others only once it is down to nothing, so a tall scroll view never pushes a padded title
   above it out of its box */
.col>.fh,.w>.fh,.nav>.fh,.tabs>.fh{flex:1 1000000 auto}
/* one as tall as its content (a column of scroll views held to their most heights) takes no more */
.col>.fh.hug,.w>.fh.hug,.nav>.fh.hug,.tabs>.fh.hug{flex-grow:0}.z>.fh.hug,.row>.fh.hug{align-self:auto}
.row>.fw{flex:1 1 0;min-width:0}.row.nw>.fw{flex:0 0 auto}.row>.fh{align-self:stretch}
/* one whose content keeps a least width of its own (a text held at its ideal width) is never given
   less: shared out evenly with a spacer, it is given that width and the spacer what is left */
.row>.fw.lw{min-width:min-content}
/* one whose width is filled only by frames held to a most width around content of its own width
   (a name on its surface, held to 260 points) starts from that content's width, up to the most, and
   where the row is too short it gives way before its neighbours of their own widths, as the flexible
   box of a row does: offered an equal share beside a spacer, or squeezed to its least width by a box
   sized to its content, a name of three letters broke onto two lines. (A frame's own style asks for
   the width offered, which a row whose width is known would give it.) */
.row>.cw{flex:0 1000 auto}.row>.cw.mw{width:auto!important}
/* what an overlay or a background lays over its content keeps its own height where that is held
   to most heights (a column of cards with a list of at most 220 points), placed by the layer's
   alignment: given all the height of a chat room, the cards' list stood in its middle. Over a
   shorter room it keeps it too, its end under the room's edge: squeezed, its cards lay over one
   another */
.deco>.ch{flex:0 0 auto}
/* and never sizes what it lies over or under: the element is as large as its content, the layer
   laid on exactly that box and what it holds placed there by the layer's alignment, past its edges
   where it is larger, as it stands (a column of three lines over a one-line label made the label's
   box as tall as it, and the row below stood under the column) */
.zd{position:relative}.zd>.deco{position:absolute;inset:0}.deco>:not(.fh){flex-shrink:0}
/* (what it holds at its ideal width keeps that width there, however narrow the box) */
.deco>.fx{min-width:max-content}
/* of a lower priority: from nothing (or its least width) it grows into what the others leave, up to its own width, before a spacer does */
.row>.give{flex:1000 1 0;max-width:max-content}
/* so does a box that holds one, at any depth (a centred column of a badge and a button, a column of
   such columns, a badge padded once more): from its least width, the widest its children can be cut
   to, up to its own. The renderer marks it, so the browser matches a class as a page changes and never
   looks down the tree */
.row>.givein{flex:1000 1 0;max-width:max-content;min-width:min-content}
/* one that holds such content, at any depth, and keeps no width itself, is never narrower than its
   content's least width: the column of a held badge is as wide as the badge */
.row>.lo{min-width:min-content}
/* one held at its ideal width (fixedSize) keeps all of it: its neighbours give way */
.row>.fx{flex:0 0 auto;min-width:max-content}
/* and in a column too, whose least width is then at least that (a badge cut in its column beside texts
   that wrap read "在…") */
.col>.fx{min-width:max-content}
/* a box of a line cut to one, nothing in it of its own width, is at most as wide as its room */
.cutw{max-width:100%;box-sizing:border-box}
#root>.fw{align-self:stretch}#root>.fh{flex:1 1 auto}
.col>.mw,.w>.mw,.nav>.mw,.tabs>.mw,.list>.mw,.scroll.col>.mw,#root>.mw{align-self:auto}.z>.mw{align-self:auto;justify-self:auto}
/* a scroll view's indicator is a thin grey bar on no track, as the phone draws it over the content; a
   browser that draws classic scroll bars gave each a 15-pixel white track beside dark content */
html{scrollbar-color:rgba(128,128,128,.5) transparent}.scroll,.field.grow,.sheetcontent,.dialogcard,.panel.popover{scrollbar-width:thin}
/* so is a text editor's, whose text runs past its height (it drew the classic 15-pixel bar) */
.field.editor{scrollbar-width:thin}
/* a mouse selects no text of the window but a field's and a text that offers it, as a finger on the phone:
   a double click on a card or a label, or a drag across a card, painted its words blue */
#root{user-select:none;-webkit-user-select:none}#root :is(input,textarea){user-select:text;-webkit-user-select:text}
.scroll{overflow:auto}.scroll.col>*{flex:0 0 auto}.scroll.row>*{flex:0 0 auto}.noindicators{scrollbar-width:none}
.spacer{flex:1 1 0;min-width:0;min-height:0}
/* a divider is one point of border, which the browser draws as whole device pixels (one at 1.25 or 1.5
   device pixels a point), not a box of a point, which came out one or two pixels by where it stood;
   its colour is its background, which a view may set, painted under the clear border */
.divider{height:0;border-top:1px solid transparent;align-self:stretch;background:rgba(128,128,128,.35)}
svg.trim{display:block;width:100%;height:100%;overflow:visible;pointer-events:none}
.webframe{display:flex;min-width:0;min-height:0}.webframe>iframe{flex:1 1 auto;width:100%;border:0;background:transparent}
/* a text of a few lines is broken so that its last line is not a character alone (Chinese breaks
   between any two, so a caption's last line was often its final character and a full stop); the
   browser evens out the lines of a text of up to four; one line, or a line cut short, is as before */
.text{white-space:var(--textwrap,pre-wrap);overflow-wrap:anywhere;text-wrap-style:pretty}
/* a cycling gradient slides one loop per period, moved by the page's own steps (client.js); held,
   it stays where it is; still for reduced motion */
.gcycle{background-repeat:repeat-x;animation-name:gcycle;animation-iteration-count:infinite;animation-play-state:paused}
@keyframes gcycle{from{background-position:0% 0}to{background-position:var(--gloop) 0}}
@media (prefers-reduced-motion:reduce){.gcycle{animation:none}}
.tlink{cursor:pointer;color:var(--tint)}.tlink:focus-visible{outline:2px solid var(--tint);outline-offset:1px;border-radius:2px}
.label{gap:6px;align-items:center}
.symbol{display:inline-flex;align-items:center;justify-content:center}
svg.sym{width:1.1em;height:1.1em;flex:none;fill:currentColor;overflow:visible}
.symbol.resizable{position:relative}.symbol.resizable>svg.sym{position:absolute;inset:0;width:100%;height:100%}
.bitmap{display:block;width:100%;height:100%}
/* the reset has no weight, so layout classes (grid cell, flex, hit testing) apply to buttons too */
:where(button.btn){all:unset}
button.btn{box-sizing:border-box;cursor:pointer;color:var(--tint);display:flex;flex-direction:column;align-items:center;justify-content:center;min-width:0}
:where(a.btn){all:unset}
a.btn{box-sizing:border-box;cursor:pointer;color:var(--tint);display:flex;flex-direction:column;align-items:center;justify-content:center;min-width:0;text-decoration:none}
a.btn.plain,label.file.plain{color:inherit}
/* the reset took the focus ring too: a keyboard's focus shows on a button as on the other controls */
button.btn:focus-visible,a.btn:focus-visible{outline:2px solid var(--tint);outline-offset:2px;border-radius:6px}
/* a row that scrolls sideways clips at its cells' own edges: a ring outside a cell was cut to a line beside it */
.scroll.row button.btn:focus-visible,.scroll.row a.btn:focus-visible{outline-offset:-2px}
button.btn.destructive{color:#FF3B30}
button.btn.plain{color:inherit}
button.btn.prominent,a.btn.prominent,label.file.prominent{background:var(--tint);color:#fff;border-radius:10px;padding:7px 14px;font-weight:600}
button.btn.bordered,a.btn.bordered,label.file.bordered{background:color-mix(in srgb,var(--tint) 16%,transparent);border-radius:10px;padding:7px 14px;font-weight:500}
.material{-webkit-backdrop-filter:blur(18px);backdrop-filter:blur(18px)}
button.btn.off,button.btn:disabled{cursor:default;opacity:.45}
label.file{box-sizing:border-box;cursor:pointer;color:var(--tint);display:flex;flex-direction:column;align-items:center;justify-content:center;min-width:0}
label.file.off{cursor:default;opacity:.45}
.field{font:inherit;color:inherit;background:transparent;border:none;outline:none;min-width:0;width:100%}
/* a one-line field narrower than its text shows it cut at the tail with an ellipsis while it is not
   being edited, and scrolls to the caret while it is (the browser draws the ellipsis only then); cut
   clean, a stake of 2500 read "250" in its field while the total said 3,500 */
input.field{text-overflow:ellipsis}
.field::placeholder{font-size:var(--placeholder-size)}
.editor{min-height:5em;resize:vertical;padding:12px 10px}
.toggle{gap:12px;align-items:center;justify-content:space-between}
/* A switch, not a bare checkbox: a track in the tint when on, a white knob. */
.toggle input{-webkit-appearance:none;appearance:none;flex:none;position:relative;box-sizing:border-box;width:46px;height:26px;margin:0;border-radius:13px;background:rgba(120,120,128,.36);cursor:pointer;transition:background-color .2s}
.toggle input::before{content:"";position:absolute;top:2px;left:2px;width:22px;height:22px;border-radius:50%;background:#fff;box-shadow:0 1px 3px rgba(0,0,0,.35);transition:transform .2s}
.toggle input:checked{background:var(--tint)}
.toggle input:checked::before{transform:translateX(20px)}
.toggle input:focus-visible{outline:2px solid var(--tint);outline-offset:2px}
[data-adjust]:focus-visible{outline:2px solid var(--tint);outline-offset:2px;border-radius:4px}
.toggle input:disabled{cursor:default;opacity:.45}
.toggle.bare{justify-content:flex-end}
.picker{font:inherit;color:inherit;background:transparent;border:1px solid rgba(128,128,128,.4);border-radius:8px;padding:4px 8px}
.picker option{background-color:Canvas;color:CanvasText}
.field.grow{field-sizing:content;resize:none;overflow-y:auto;box-sizing:border-box;min-height:inherit;max-height:inherit;white-space:pre-wrap;overflow-wrap:anywhere;padding:6px 0;line-height:1.25}
.slider{width:100%;accent-color:var(--tint)}
.w>select.picker.menu:only-child{align-self:stretch;flex:1 1 auto}
.pickrow{gap:12px;align-items:center;justify-content:space-between}
.pickrow>.picker{border:none;padding:4px 0;min-width:0;text-align:end;color:rgba(128,128,128,1);cursor:pointer}
/* A picker row's title keeps its width (up to 60% of the row, wrapping past it): the chosen value gives way. */
.pickrow>.text{flex:0 0 auto;max-width:60%}
.progress{display:block;width:100%;height:4px;-webkit-appearance:none;appearance:none;border:0;border-radius:2px;overflow:hidden;background:rgba(120,120,128,.32)}
.progress::-webkit-progress-bar{background:rgba(120,120,128,.32);border-radius:2px}
.progress::-webkit-progress-value{background:var(--tint);border-radius:2px}
/* the ring is drawn inside the box, so padding around the box (a list row's) leaves it round */
.spinner{display:inline-block;width:20px;height:20px;opacity:.8}
.spinner::before{content:"";display:block;box-sizing:border-box;width:20px;height:20px;border-radius:50%;border:2.5px solid currentColor;border-right-color:transparent;animation:spin .8s linear infinite}
.spinner.tinted::before{border-color:var(--tint);border-right-color:transparent}
.spinner.lg,.spinner.lg::before{width:37px;height:37px}.spinner.lg::before{border-width:3.5px}
@keyframes spin{to{transform:rotate(360deg)}}
#root>.fading{position:absolute;margin:0;pointer-events:none;z-index:2147483000}
[data-refresh=busy]{position:relative}
[data-refresh=busy]::before{content:"";position:absolute;z-index:40;top:10px;left:50%;width:22px;height:22px;margin-left:-13px;border-radius:50%;border:2.5px solid currentColor;border-right-color:transparent;animation:spin .8s linear infinite;opacity:.8;pointer-events:none}
.shape,.paint{min-width:0;min-height:0}
.list{gap:0}.list>*{padding:12px 16px;border-bottom:1px solid rgba(128,128,128,.25)}
.list>.headed>:first-child{padding:4px 16px 6px;border-bottom:none;font-size:13px;color:color-mix(in srgb,currentColor 60%,transparent)}
/* a grouped list: its sections are cards of rounded corners inset from its edges, on the list's own
   surface (the colours are the list's scheme's, set on it); a header stands above its card */
.list.grouped{background:var(--grouped)}
.list.grouped>.list{padding:0 16px;border-bottom:none;margin-top:20px}.list.grouped>.list.headed{margin-top:14px}
.list.grouped>.list>*{background:var(--cell)}.list.grouped>.list.headed>:first-child{background:none;padding:4px 16px 6px}
.list.grouped>.list>:first-child,.list.grouped>.list.headed>:nth-child(2){border-radius:10px 10px 0 0}
.list.grouped>.list>:last-child{border-bottom:none;border-radius:0 0 10px 10px}
.list.grouped>.list>:first-child:last-child,.list.grouped>.list.headed>:nth-child(2):last-child{border-radius:10px}
.list.grouped.flat>.list{padding:0}.list.grouped.flat>.list>*{border-radius:0!important}
/* a disabled control that is a card's row greys its content, not the card's surface and separator */
.list.grouped>.list>:is(button.btn,label.file):is(.off,:disabled),.list.grouped>.list>.dim{opacity:1!important}
.list.grouped>.list>:is(button.btn,label.file):is(.off,:disabled)>*,.list.grouped>.list>.dim>*{opacity:.45}
/* A progress view that is a row of its own keeps its height: the row's padding stands around the
   bar or the ring (the bar's track is its own, the box behind it clear), never inside it. */
.list>progress.progress{box-sizing:content-box;width:auto;height:4px;background:transparent;border-radius:0}
.list>.spinner{display:block;box-sizing:content-box;width:auto;height:20px}.list>.spinner::before{margin:0 auto}.list>.spinner.lg{height:37px}
.grid{display:grid}
.chart{position:relative}.chart>svg{position:absolute;left:0;top:0;width:100%;height:100%;display:block}
.navbar{align-items:center;gap:8px;padding:10px 16px;min-height:44px}
.navtitle{font-weight:600;font-size:17px}
.navbar:not(.large){display:grid;grid-template-columns:minmax(max-content,1fr) minmax(0,auto) minmax(max-content,1fr)}
.navbar:not(.large)>.navtitle{min-width:0;text-align:center;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.navside{align-items:center;gap:8px;min-width:0}.navside.trail{justify-content:flex-end}.navbar.large>.navside.trail{margin-left:auto}
.navbar.large{padding:10px 20px 8px}.navbar.large .navtitle{font-weight:700;font-size:34px;line-height:41px}
.navcontent{align-items:stretch}
button.back{flex-direction:row;gap:2px}
.tabbar{justify-content:space-around;padding:6px 0 20px;border-top:1px solid rgba(128,128,128,.3)}
.tab{font-size:10px;gap:2px;color:gray!important}.tab svg.sym{width:22px;height:22px}.tab.selected{color:var(--tint)!important}
.layer{position:absolute;inset:0;display:flex;z-index:5000}
.backdrop{position:absolute;inset:0;background:rgba(0,0,0,.35)}
.layer.Sheet{align-items:flex-end}.layer.Sheet .panel{position:relative;width:100%;height:92%;border-radius:14px 14px 0 0}
.layer.FullScreenCover .panel{position:relative;width:100%;height:100%}
.layer.Alert{align-items:center;justify-content:center}.layer.Alert .panel{position:relative;width:270px;border-radius:14px;padding:16px;text-align:center;gap:10px}
.layer.ConfirmationDialog{align-items:flex-end;justify-content:center}.layer.ConfirmationDialog .panel{position:relative;width:100%;margin:8px;gap:8px;text-align:center}
/* an action sheet's panel is only the column of its cards: a press between them falls on the backdrop */
.panel.cards{pointer-events:none}.dialogcard{pointer-events:auto;border-radius:14px;padding:12px;gap:8px}
.dialogcard.cancelcard{padding-block:6px}.cancelcard button.btn{font-weight:600}
#root.light :is(.panel:not(.cards),.dialogcard){background:#fff}#root.dark :is(.panel:not(.cards),.dialogcard){background:#1c1c1e}
#root>.layer.light :is(.panel:not(.cards),.dialogcard){background:#fff}#root>.layer.dark :is(.panel:not(.cards),.dialogcard){background:#1c1c1e}
/* the grabber keeps its size above content that fills the sheet and more */
.grabber{width:36px;height:5px;flex-shrink:0;border-radius:3px;background:rgba(128,128,128,.5);align-self:center;margin:6px}
/* A background whose box meets the top edge of the safe area (the box at the top of a navigation
   stack's content or of a sheet, and the boxes inside it that touch its top: a column's first, a
   ZStack's layers that reach its top) lies under the stack's bar as well, the bar floating on it,
   and in a sheet under the grabber's strip too: from the top of the stack (of the sheet's panel) down
   to its own box's bottom, as wide as its box ("bleed" for a layer the renderer draws, "edgebg" for a
   list's own surface). It lies under all else drawn there (on the stack's or the panel's surface, a
   context of its own); the boxes between it and them leave it their place ("edge"), each layer of a
   ZStack still over the ones before it. Bar and grabber stay above it. */
.edgecb{position:relative;isolation:isolate}.layer>.panel{isolation:isolate}
.zd.edge,.z>.edge{position:static}.z>.edge{z-index:0}
.zd:has(>.deco.bleed),.edgebg{anchor-name:--bleed;anchor-scope:--bleed}
.zd>.deco.bleed,.edgebg::before{position:absolute;position-anchor:--bleed;top:0;left:anchor(left);right:anchor(right);bottom:anchor(bottom);z-index:-1}
.edgebg::before{content:"";background:var(--grouped);pointer-events:none}
.scroll.surface{background:var(--grouped)}
.nav:has(.deco.bleed,.edgebg)>.navbar{position:relative;z-index:1}
.layer.Sheet>.panel>.grabber{position:relative;z-index:2}
/* and keeps to the sheet's rounded corners, as its content does */
.layer.Sheet>.panel:has(.deco.bleed,.edgebg){overflow:clip}
.sheetcontent{overflow:auto;align-items:stretch}
/* a list in a sheet scrolls its rows and sections, as the platform's list does: given less height
   than they take (a sheet on a phone on its side) it keeps each at its own height, never squeezed */
.sheetcontent .list:not(.list>.list){overflow:hidden auto}.sheetcontent .list:not(.list>.list)>*{flex-shrink:0}
/* a sheet is dragged down by its grabber or its top bar: the page moves it, the browser neither pans nor selects there */
.layer.Sheet .grabber,.layer.Sheet .navbar{touch-action:none;user-select:none;-webkit-user-select:none}
/* and by its content while its lists stand at their top: the browser pans them only upward (the page
   hands a list scrolled away from its top back to the browser, and a node's own rules come first) */
:where(.layer.Sheet:has(>.backdrop[data-ev=dismiss])>.panel,.layer.Sheet:has(>.backdrop[data-ev=dismiss])>.panel *){touch-action:pan-x pan-down}
/* on the phone a sheet below its highest height grows under a drag up: its content leaves the browser no vertical pan */
@media (max-width:639px){:where(.layer.Sheet[data-detents]:not([data-detent=large]):has(>.backdrop[data-ev=dismiss])>.panel,.layer.Sheet[data-detents]:not([data-detent=large]):has(>.backdrop[data-ev=dismiss])>.panel *){touch-action:pan-x}}
.dialogtitle{font-weight:600}.dialogmessage{font-size:13px;opacity:.8}
.dialogbuttons{gap:6px;align-items:stretch}.dialogbuttons button.btn{padding:10px;border-top:1px solid rgba(128,128,128,.25)}
.dialogbuttons.bare>button.btn:first-child{border-top:none}
.dialoggap{flex:none;height:6px;margin-inline:-12px;background:rgba(128,128,128,.18)}.dialoggap+button.btn{border-top:none!important}
/* in a layer of a ZStack over another, what draws nothing of its own (a stack, a frame's or a
   padding's room, a spacer: "thru") takes no press, which passes to the layers behind, as the platform
   hits a view only where it draws; what it holds that draws takes it (a text, a picture, a control,
   a card's background), and what takes none there keeps to it (a layer that lets presses between its
   controls through, what an overlay lays over its content, a disabled control) */
.thru{pointer-events:none}:where(.thru>:not(.thru,.pass *,.deco *,.off *)){pointer-events:auto}
.shape,.paint,.deco,.btn *{pointer-events:none}
/* a colour in a layer over another, or laid over its content by an overlay, takes the presses on
   its room (a scrim over a page); a background's keeps to its content's */
.paint.cover:not(.deco:not(.over) *,.pass *){pointer-events:auto}
.hit,.btn .hit{pointer-events:auto}
.off{pointer-events:none}
/* a hit area of a round content shape (a circle, a capsule) takes presses inside the shape only: its
   box takes none, a layer under its content in the shape's outline takes them for it, and what it
   holds takes none of its own but its controls' */
.hitshape{pointer-events:none!important;isolation:isolate}:where(.hitshape){position:relative}
.hitshape::before{content:"";position:absolute;inset:0;z-index:-1;pointer-events:auto;clip-path:var(--hitclip)}
/* a scroll view it holds is hit as any scroll view, inside the shape: the wheel and a drag over it scroll
   it (a floating panel's game, in a layer that lets presses between its controls through) */
.hitshape .scroll{pointer-events:auto}
[data-pointer]{touch-action:none;user-select:none;-webkit-user-select:none}
[data-pointer][data-pan=y]{touch-action:pan-y}
[data-magnify]{touch-action:none}
/* a node that hides the mouse's pointer (a film's picture while its controls are hidden) */
.nopointer{cursor:none}
html[data-keyboard=up] [data-keyboard=hides]{display:none!important}
/* a layer that lets presses between its controls through: its controls take theirs, and a scroll view
   in it none of its own (the wheel or a drag on a control in it still scrolls it, the room beside them
   is what lies under the layer's) */
.pass{pointer-events:none}.pass :is(.hit,.btn,input,textarea,select,.list,[data-ev],[data-pointer],[data-menu]){pointer-events:auto}
/* a node with a menu answers a touch as a button does: the browser then leaves a finger on it there, where it put
   one a few pixels beside a button onto the button (a long press on a message beside a card opened the card) */
[data-menu]:active{--pressed:1}
/* segments: equal shares of the width on a grey track, the chosen one raised; one line each, cut with an ellipsis */
.segs{align-self:stretch;flex:1 1 auto;min-width:0;gap:2px;padding:2px;border-radius:9px;background:rgba(118,118,128,.14);align-items:stretch}
.segs>button.btn.seg{flex:1 1 0;min-width:0;min-height:28px;padding:3px 8px;border-radius:7px;color:inherit;font-size:13px;font-weight:500;display:flex;flex-direction:row;justify-content:center;align-items:center}
.segs>button.btn.seg.on{font-weight:600;box-shadow:0 1px 3px rgba(0,0,0,.16),0 0 0 .5px rgba(0,0,0,.04)}
#root.light .segs>button.btn.seg.on{background:#fff}#root.dark .segs>button.btn.seg.on{background:#636366}
#root>.layer.light .segs>button.btn.seg.on{background:#fff}#root>.layer.dark .segs>button.btn.seg.on{background:#636366}
.segs>button.btn.seg:focus-visible{outline:2px solid var(--tint);outline-offset:1px}
.segs.off{opacity:.45}.segs.off>button.btn.seg:disabled{opacity:1}
.segtitle{min-width:0;overflow:hidden;white-space:nowrap;text-overflow:ellipsis}
/* a one-line text cut in the middle: its halves give way alike, the first at its end (the ellipsis), the second at its start */
.text.cut{white-space:pre}
.text.clamp{display:block}.text.clamp>.lines{display:-webkit-box;-webkit-box-orient:vertical;overflow:hidden}
.text.mid{display:inline-flex;min-width:0;max-width:100%;overflow:hidden}
.text.mid>.cutstart{flex:0 1 auto;min-width:0;overflow:hidden;text-overflow:ellipsis;white-space:pre}
.text.mid>.cutend{flex:0 1 auto;min-width:0;overflow:hidden;white-space:pre;direction:rtl;text-align:left}.text.mid>.cutend>span{direction:ltr;unicode-bidi:isolate}
.text.headcut{display:block;direction:rtl;text-align:left;overflow:hidden;text-overflow:ellipsis}.text.headcut>span{direction:ltr;unicode-bidi:isolate}
/* a row with swipe actions: its face slides toward the leading edge over the actions by --swipe pixels
   (moved by its offset, not a transform, which would hold the context menu's fixed panel inside the row) */
.swrow{position:relative;overflow:hidden;touch-action:pan-y;user-select:none;-webkit-user-select:none;align-items:stretch!important}
.swrow>.swface{position:relative;left:calc(-1px * var(--swipe,0));flex:0 0 100%;min-width:100%;align-items:stretch!important;transition:left .22s ease-out}
.swrow>.swactions{position:absolute;top:0;bottom:0;right:0;width:calc(1px * var(--swipe,0));overflow:hidden;justify-content:flex-start;align-items:stretch!important;transition:width .22s ease-out}
/* closed, the actions are out of the tab order and of assistive tools (the context menu offers them),
   once the face has slid back over them */
.swrow:not([style*="--swipe"])>.swactions{visibility:hidden;transition:width .22s ease-out,visibility 0s linear .22s}
.swrow.swdrag>.swface,.swrow.swdrag>.swactions{transition:none}
.swactions>button.btn{flex:1 0 auto;min-width:74px;padding:0 12px;background:var(--tint);color:#fff;font-size:13px;font-weight:600}
.swactions>button.btn.destructive{background:#FF3B30;color:#fff}
.swactions>button.btn .label{flex-direction:column;gap:4px}
.ctxmenu{position:fixed;z-index:6000;min-width:140px;padding:4px;gap:2px;border-radius:12px;box-shadow:0 6px 24px rgba(0,0,0,.3);align-items:stretch}
.ctxmenu[hidden]{display:none}
#root.light .ctxmenu{background:#fff;color:#000}#root.dark .ctxmenu{background:#2c2c2e;color:#fff}
#root>.layer.light .ctxmenu{background:#fff;color:#000}#root>.layer.dark .ctxmenu{background:#2c2c2e;color:#fff}
.ctxmenu button.btn{padding:10px 14px;align-items:flex-start}
@media (min-width:640px){
body{padding:0}
#root,#area{width:min(100vw,1366px);height:100vh}#root{border-radius:0}
.layer.Sheet{align-items:center;justify-content:center}
.layer.Sheet .panel{width:min(580px,calc(100% - 48px));height:min(720px,calc(100% - 64px))!important;border-radius:14px}
.layer.Sheet .grabber{display:none}
/* a confirmation dialog is a popover beside the element that presents it (placed by the page): its
   title and message small and muted above its actions as rows; no cancel button, as a press outside
   or Esc cancels (a dialog of its cancel alone keeps it, with nothing else to show) */
.layer.ConfirmationDialog>.backdrop{background:transparent}
.layer.ConfirmationDialog>.panel{position:absolute;left:8px;top:8px;width:min(304px,calc(100% - 16px));max-height:calc(100% - 16px);margin:0;gap:0;display:flex}
.layer.ConfirmationDialog>.panel>.dialogcard{border-radius:13px;padding:10px 12px 4px;overflow:auto;max-height:100%;box-shadow:0 10px 36px rgba(0,0,0,.35)}
.layer.ConfirmationDialog>.panel>.cancelcard:not(:only-child){display:none}
.layer.ConfirmationDialog .dialogtitle{font-size:13px;font-weight:600;opacity:.6}
.layer.ConfirmationDialog .dialogmessage{font-size:13px;opacity:.6}
}
/* a wide window of compact height is a phone on its side: a sheet takes the height there, which
   is all the phone has, and its buttons at the end stay a short scroll away */
@media (min-width:640px) and (max-height:499px){.layer.Sheet .panel{height:calc(100% - 16px)!important}}
.layer.Popover .backdrop{background:transparent}
.layer.Popover .panel.popover{position:absolute;left:8px;top:8px;max-width:calc(100% - 16px);max-height:calc(100% - 16px);border-radius:13px;overflow:auto;box-shadow:0 10px 36px rgba(0,0,0,.35)}
.panel.popover>.sheetcontent{overflow:visible}
)CSS";
}

std::string HtmlRenderer::renderPage(const Window& window, const std::string& title, const std::string& script) {
    std::string scheme(rawValue(window.colorScheme()));
    std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\">";
    page += Tag("meta").attr("name", "viewport").attr("content", "width=device-width,initial-scale=1").empty().str();
    page += Tag("title").text(title).str();
    page += Tag("style").html(styleSheet()).str();
    page += "</head><body>";
    page += iconSprite();
    page += Tag("div").attr("id", "root").cls(scheme).html(renderBody(window)).str();
    if (!script.empty()) page += Tag("script").html(script).str();
    return page + "</body></html>";
}

}  // namespace platform::ui
