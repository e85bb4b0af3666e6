#include "Platform/UI/HtmlRenderer.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "Platform/UI/Bitmap.h"
#include "Platform/UI/Chart.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Window.h"

namespace platform::ui {

namespace {

std::string px(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%gpx", v);
    return buffer;
}

std::string num(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

std::string base64(const std::string& bytes) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    while (i + 2 < bytes.size()) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
        i += 3;
    }
    if (i + 1 == bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string cssPaint(const ShapeStyle& style, ColorScheme scheme) {
    if (!style.isGradient()) return style.color().resolve(scheme).css();
    const auto& g = style.gradient();
    double dx = g.endPoint.x - g.startPoint.x;
    double dy = g.endPoint.y - g.startPoint.y;
    double angle = std::atan2(dx, -dy) * 180.0 / M_PI;
    std::string css = "linear-gradient(" + num(std::round(angle)) + "deg";
    for (const auto& stop : g.stops) css += ", " + stop.color.resolve(scheme).css() + " " + num(stop.location * 100) + "%";
    return css + ")";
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
        case Shape::Kind::capsule: return "9999px";
        case Shape::Kind::circle:
        case Shape::Kind::ellipse: return "50%";
    }
    return "0";
}

const char* symbolGlyph(const std::string& name) {
    static const std::map<std::string, const char*> glyphs = {
        {"house.fill", "⌂"}, {"gamecontroller.fill", "🎮"}, {"movieclapper.fill", "🎬"},
        {"icloud.and.arrow.down.fill", "☁"}, {"message.fill", "💬"}, {"gearshape.fill", "⚙"},
        {"person.fill", "👤"}, {"person.crop.circle.fill", "👤"}, {"server.rack", "🗄"},
        {"exclamationmark.triangle.fill", "⚠"}, {"checkmark.circle.fill", "✔"}, {"paperplane.fill", "✈"},
        {"arrow.clockwise", "↻"}, {"chevron.up", "⌃"}, {"chevron.down", "⌄"}, {"chevron.left", "‹"},
        {"chevron.right", "›"}, {"xmark", "✕"}, {"plus", "+"}, {"minus", "−"}, {"sparkles", "✨"},
        {"checkmark.icloud.fill", "☁"}, {"icloud.and.arrow.up", "☁"}, {"dice.fill", "🎲"},
        {"suit.spade.fill", "♠"}, {"suit.club.fill", "♣"}, {"star.fill", "★"}, {"heart.fill", "♥"},
        {"magnifyingglass", "🔍"}, {"trash", "🗑"}, {"play.fill", "▶"}, {"pause.fill", "⏸"}};
    auto it = glyphs.find(name);
    return it == glyphs.end() ? "◆" : it->second;
}

struct Flex {
    bool w = false, h = false;
};

// A style being built for one div: properties, transforms and filters merge.
struct Style {
    std::vector<std::pair<std::string, std::string>> props;
    std::vector<std::string> transforms, filters;
    void set(const std::string& name, const std::string& value) {
        for (auto& p : props) {
            if (p.first == name) {
                p.second = value;
                return;
            }
        }
        props.emplace_back(name, value);
    }
    std::string css() const {
        std::string out;
        for (const auto& [k, v] : props) out += k + ":" + v + ";";
        if (!transforms.empty()) {
            out += "transform:";
            for (const auto& t : transforms) out += t + " ";
            out += ";";
        }
        if (!filters.empty()) {
            out += "filter:";
            for (const auto& f : filters) out += f + " ";
            out += ";";
        }
        return out;
    }
};

class Renderer {
public:
    explicit Renderer(const Window& window) : window_(window) {}

    std::string body() {
        std::string html = element(window_.root());
        for (const Element* layer : layers_) html += presented(*layer);
        const auto& requests = window_.scrollRequests();
        if (!requests.empty()) {
            const auto& last = requests.back();
            std::string block = !last.anchor ? "nearest" : last.anchor->y >= 1 ? "end" : last.anchor->y <= 0 ? "start" : "center";
            html += "<div hidden class=\"scrollrequest\" data-scroll-seq=\"" + std::to_string(last.sequence) +
                    "\" data-scroll-to=\"" + attr(last.targetId) + "\" data-scroll-block=\"" + block + "\"></div>";
        }
        return html;
    }

private:
    const Window& window_;
    std::vector<const Element*> layers_;

    static std::string attr(const std::string& s) { return HtmlRenderer::escape(s); }

    Flex baseFlex(const Element& e) {
        switch (e.kind()) {
            case NodeKind::spacer:
            case NodeKind::fill:
            case NodeKind::shape:
            case NodeKind::geometryReader:
            case NodeKind::scrollView:
            case NodeKind::list:
            case NodeKind::navigationStack:
            case NodeKind::tabView: return {true, true};
            case NodeKind::divider:
            case NodeKind::toggle:
            case NodeKind::textField:
            case NodeKind::secureField:
            case NodeKind::textEditor:
            case NodeKind::slider:
            case NodeKind::chart:
            case NodeKind::lazyVGrid: return {true, false};
            case NodeKind::progressView: return {e.node->fraction.has_value(), false};
            case NodeKind::image: return {e.node->hasModifier(ModifierKind::resizable), e.node->hasModifier(ModifierKind::resizable)};
            default: break;
        }
        Flex f;
        for (const auto& child : e.children) {
            Flex c = flexOf(*child);
            f.w = f.w || c.w;
            f.h = f.h || c.h;
        }
        return f;
    }

    static void applyFlex(const Modifier& m, Flex& f) {
        if (m.kind == ModifierKind::frame) {
            const auto& l = m.limits;
            if (l.maxWidth) f.w = *l.maxWidth == infinity || (!m.flag && *l.maxWidth > 0);
            else if (l.minWidth && m.flag) f.w = false;
            if (l.maxHeight) f.h = *l.maxHeight == infinity || (!m.flag && *l.maxHeight > 0);
            else if (l.minHeight && m.flag) f.h = false;
        } else if (m.kind == ModifierKind::fixedSize) {
            if (m.x) f.w = false;
            if (m.y) f.h = false;
        }
    }

    Flex flexOf(const Element& e) {
        Flex f = baseFlex(e);
        for (const auto& m : e.node->modifiers) applyFlex(m, f);
        return f;
    }

    static std::string flexClass(const Flex& f) {
        std::string c;
        if (f.w) c += " fw";
        if (f.h) c += " fh";
        return c;
    }

    static const char* justify(HorizontalAlignment a) {
        return a == HorizontalAlignment::leading ? "flex-start" : a == HorizontalAlignment::trailing ? "flex-end" : "center";
    }
    static const char* justify(VerticalAlignment a) {
        switch (a) {
            case VerticalAlignment::top: return "flex-start";
            case VerticalAlignment::bottom: return "flex-end";
            case VerticalAlignment::firstTextBaseline: return "baseline";
            case VerticalAlignment::lastTextBaseline: return "last baseline";
            default: return "center";
        }
    }

    std::string children(const Element& e) {
        std::string html;
        for (const auto& child : e.children) html += element(*child);
        return html;
    }

    // Attributes every rendered element carries.
    std::string common(const Element& e) {
        std::string a = " data-id=\"" + attr(e.id) + "\"";
        const NodeData& d = *e.node;
        if (d.explicitId) a += " data-key=\"" + attr(*d.explicitId) + "\"";
        std::string identifier = d.identifier();
        if (!identifier.empty()) a += " data-testid=\"" + attr(identifier) + "\"";
        if (const Modifier* m = d.lastModifier(ModifierKind::accessibilityLabel)) a += " aria-label=\"" + attr(m->value) + "\"";
        if (const Modifier* m = d.lastModifier(ModifierKind::accessibilityTraits); m && m->value == "isSelected") {
            a += " aria-selected=\"true\"";
        }
        if (const Modifier* m = d.lastModifier(ModifierKind::accessibilityHidden); m && m->flag) a += " aria-hidden=\"true\"";
        return a;
    }

    std::string content(const Element& e, Style& style, std::string& cls, std::string& tag, std::string& extra) {
        const NodeData& d = *e.node;
        ColorScheme scheme = e.colorScheme;
        tag = "div";
        switch (d.kind) {
            case NodeKind::vstack:
            case NodeKind::lazyVStack:
                cls = "col";
                style.set("align-items", d.horizontalAlignment == HorizontalAlignment::leading    ? "flex-start"
                                         : d.horizontalAlignment == HorizontalAlignment::trailing ? "flex-end"
                                                                                                  : "center");
                style.set("gap", px(d.spacing.value_or(8)));
                return children(e);
            case NodeKind::hstack:
            case NodeKind::lazyHStack:
                cls = "row";
                style.set("align-items", justify(d.verticalAlignment));
                style.set("gap", px(d.spacing.value_or(8)));
                return children(e);
            case NodeKind::zstack:
                cls = "z";
                style.set("justify-items", justify(d.alignment.horizontal));
                style.set("align-items", justify(d.alignment.vertical));
                return children(e);
            case NodeKind::lazyVGrid: {
                cls = "grid";
                std::string columns;
                for (const auto& c : d.columns) {
                    if (c.size == GridItem::Size::fixed) columns += px(c.minimum) + " ";
                    else if (c.size == GridItem::Size::adaptive) columns += "repeat(auto-fill, minmax(" + px(c.minimum) + ", 1fr)) ";
                    else columns += "minmax(" + px(c.minimum) + ", 1fr) ";
                }
                style.set("grid-template-columns", columns.empty() ? "1fr" : columns);
                style.set("gap", px(d.spacing.value_or(8)));
                return children(e);
            }
            case NodeKind::group:
            case NodeKind::component:
            case NodeKind::geometryReader:
                cls = "w";
                return children(e);
            case NodeKind::spacer:
                cls = "spacer";
                if (d.spacing) style.set("min-width", px(*d.spacing)), style.set("min-height", px(*d.spacing));
                return "";
            case NodeKind::divider: cls = "divider"; return "";
            case NodeKind::text:
                tag = "span";
                cls = "text";
                return HtmlRenderer::escape(d.text);
            case NodeKind::label: {
                cls = "row label";
                std::string style;
                for (const Element* p = &e; p && style.empty(); p = p->parent) {
                    for (const auto& m : p->node->modifiers) {
                        if (m.kind == ModifierKind::attribute && m.name == "labelStyle") style = m.value;
                    }
                }
                std::string icon = "<span class=\"sym\" title=\"" + attr(d.systemImage) + "\">" +
                                   symbolGlyph(d.systemImage) + "</span>";
                std::string title = "<span class=\"text\">" + HtmlRenderer::escape(d.text) + "</span>";
                if (style == "iconOnly") return icon;
                if (style == "titleOnly") return title;
                return icon + title;
            }
            case NodeKind::image:
                if (d.bitmap) {
                    tag = "img";
                    cls = "bitmap";
                    extra = " src=\"data:" + attr(d.bitmap->mimeType) + ";base64," + base64(d.bitmap->bytes) + "\"";
                    if (const Modifier* m = d.lastModifier(ModifierKind::scaledTo)) style.set("object-fit", m->flag ? "cover" : "contain");
                    return "";
                }
                tag = "span";
                cls = "sym";
                extra = " title=\"" + attr(d.systemImage) + "\"";
                return symbolGlyph(d.systemImage);
            case NodeKind::button:
                tag = "button";
                cls = std::string("btn w") + (d.role == ButtonRole::destructive ? " destructive" : "");
                extra = " data-ev=\"tap\"";
                if (!e.enabled) extra += " disabled";
                return children(e);
            case NodeKind::navigationLink:
                tag = "button";
                cls = "btn w link";
                extra = " data-ev=\"tap\"";
                return children(e);
            case NodeKind::textField:
            case NodeKind::secureField: {
                tag = "input";
                cls = "field";
                std::string type = d.kind == NodeKind::secureField ? "password" : "text";
                extra = " type=\"" + type + "\" data-ev=\"text\" value=\"" + attr(d.textBinding.get()) +
                        "\" placeholder=\"" + attr(d.text) + "\"";
                for (const auto& m : d.modifiers) {
                    if (m.kind != ModifierKind::attribute) continue;
                    if (m.name == "keyboardType" && m.value == "numberPad") extra += " inputmode=\"numeric\"";
                    if (m.name == "keyboardType" && m.value == "URL") extra += " inputmode=\"url\"";
                    if (m.name == "textContentType" && m.value == "oneTimeCode") extra += " autocomplete=\"one-time-code\"";
                }
                if (!e.enabled) extra += " disabled";
                return "";
            }
            case NodeKind::textEditor:
                tag = "textarea";
                cls = "field editor";
                extra = " data-ev=\"text\" placeholder=\"" + attr(d.text) + "\"";
                if (!e.enabled) extra += " disabled";
                return HtmlRenderer::escape(d.textBinding.get());
            case NodeKind::toggle:
                tag = "label";
                cls = "row toggle";
                return children(e) + "<input type=\"checkbox\" data-ev=\"toggle\" data-id=\"" + attr(e.id) + "\"" +
                       (d.boolBinding.get() ? " checked" : "") + (e.enabled ? "" : " disabled") + ">";
            case NodeKind::picker: {
                tag = "select";
                cls = "picker";
                extra = " data-ev=\"pick\"";
                if (!e.enabled) extra += " disabled";
                std::string selected = d.textBinding.get();
                std::string options;
                for (const auto& option : d.taggedChildren()) {
                    std::string title = option->text;
                    if (title.empty() && !option->children.empty()) title = option->children.front().data().text;
                    std::string value = option->tag.value_or("");
                    options += "<option value=\"" + attr(value) + "\"" + (value == selected ? " selected" : "") + ">" +
                               HtmlRenderer::escape(title.empty() ? value : title) + "</option>";
                }
                return options;
            }
            case NodeKind::slider:
                tag = "input";
                cls = "slider";
                extra = " type=\"range\" data-ev=\"value\" min=\"" + num(d.minimum) + "\" max=\"" + num(d.maximum) +
                        "\" step=\"" + (d.step ? num(*d.step) : std::string("any")) + "\" value=\"" +
                        num(d.numberBinding.get()) + "\"";
                if (!e.enabled) extra += " disabled";
                return "";
            case NodeKind::progressView:
                if (d.fraction) {
                    tag = "progress";
                    cls = "progress";
                    extra = " max=\"1\" value=\"" + num(*d.fraction) + "\"";
                    return "";
                }
                tag = "span";
                cls = "spinner";
                return "";
            case NodeKind::scrollView:
                cls = d.axis == Axis::horizontal ? "scroll row" : "scroll col";
                if (!d.showsIndicators) cls += " noindicators";
                style.set("align-items", "stretch");
                return children(e);
            case NodeKind::list:
            case NodeKind::section:
                cls = "list col";
                return children(e);
            case NodeKind::shape: {
                cls = "shape";
                Shape shape = d.shape;
                style.set("border-radius", radius(shape));
                bool filled = false;
                for (const auto& m : d.modifiers) {
                    if (m.kind == ModifierKind::fill) {
                        style.set("background", cssPaint(m.style, scheme));
                        filled = true;
                    }
                    if (m.kind == ModifierKind::stroke) {
                        style.set("box-shadow", "inset 0 0 0 " + px(m.amount) + " " + cssColor(m.style, scheme));
                        filled = true;
                    }
                }
                if (!filled) style.set("background", "currentColor");
                return "";
            }
            case NodeKind::fill:
                cls = "paint";
                style.set("background", cssPaint(d.paint, scheme));
                return "";
            case NodeKind::navigationStack: return navigation(e, cls);
            case NodeKind::tabView: return tabs(e, cls);
            case NodeKind::chart: {
                cls = "chart";
                double height = 170;
                for (const auto& m : d.modifiers) {
                    if (m.kind == ModifierKind::frame && m.limits.minHeight && m.flag) height = *m.limits.minHeight;
                }
                style.set("height", px(height));
                return d.chart ? chartSvg(*d.chart, scheme, 360, height) : "";
            }
            default: cls = "w"; return children(e);
        }
    }

    std::string navigation(const Element& e, std::string& cls) {
        cls = "nav col";
        if (e.children.empty()) return "";
        const Element& top = *e.children.back();
        std::string title;
        std::vector<const Element*> toolbar;
        std::vector<const Element*> pending{&top};
        while (!pending.empty()) {
            const Element* p = pending.back();
            pending.pop_back();
            if (p->kind() == NodeKind::navigationStack && p != &e && p != &top) continue;
            if (title.empty() && p->node->navigationTitle) title = *p->node->navigationTitle;
            for (const auto& item : p->toolbar) toolbar.push_back(item.get());
            for (auto it = p->children.rbegin(); it != p->children.rend(); ++it) pending.push_back(it->get());
        }
        std::string bar = "<div class=\"navbar row\">";
        if (e.children.size() > 1) {
            bar += "<button class=\"btn back\" data-ev=\"back\" data-id=\"" + attr(e.id) + "\">‹ Back</button>";
        }
        bar += "<span class=\"navtitle\">" + HtmlRenderer::escape(title) + "</span><span class=\"spacer\"></span>";
        for (const Element* item : toolbar) bar += element(*item);
        bar += "</div>";
        return bar + "<div class=\"navcontent col fw fh\">" + element(top) + "</div>";
    }

    std::string tabs(const Element& e, std::string& cls) {
        cls = "tabs col";
        std::string html = "<div class=\"tabcontent col fw fh\">" + children(e) + "</div><div class=\"tabbar row\">";
        std::string selected = e.node->textBinding.get();
        for (const auto& tab : e.node->taggedChildren()) {
            const auto& d = *tab;
            std::string tag = d.tag.value_or("");
            html += "<button class=\"btn tab" + std::string(tag == selected ? " selected" : "") +
                    "\" data-ev=\"select\" data-id=\"" + attr(e.id) + "\" data-value=\"" + attr(tag) + "\"><span class=\"sym\">" +
                    symbolGlyph(d.tabSymbol.value_or("")) + "</span><span>" + HtmlRenderer::escape(d.tabTitle.value_or(tag)) +
                    "</span></button>";
        }
        return html + "</div>";
    }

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
            case ModifierKind::lineSpacing: s.set("line-height", "calc(1.2em + " + px(m.amount) + ")"); break;
            case ModifierKind::lineLimit:
                if (m.count && *m.count == 1) {
                    s.set("white-space", "nowrap");
                    s.set("overflow", "hidden");
                    s.set("text-overflow", "ellipsis");
                } else if (m.count) {
                    s.set("display", "-webkit-box");
                    s.set("-webkit-line-clamp", std::to_string(*m.count));
                    s.set("-webkit-box-orient", "vertical");
                    s.set("overflow", "hidden");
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
            case ModifierKind::opacity: s.set("opacity", num(m.amount)); break;
            case ModifierKind::zIndex:
                s.set("position", "relative");
                s.set("z-index", num(std::round(m.amount)));
                break;
            case ModifierKind::offset: s.transforms.push_back("translate(" + px(m.x) + "," + px(m.y) + ")"); break;
            case ModifierKind::scaleEffect: s.transforms.push_back("scale(" + num(m.amount) + ")"); break;
            case ModifierKind::shadow:
                s.filters.push_back("drop-shadow(" + px(m.x) + " " + px(m.y) + " " + px(m.amount) + " " +
                                    cssColor(m.style, scheme) + ")");
                break;
            case ModifierKind::blur: s.filters.push_back("blur(" + px(m.amount) + ")"); break;
            case ModifierKind::hidden:
                if (m.flag) s.set("visibility", "hidden");
                break;
            case ModifierKind::disabled:
                if (m.flag) s.set("opacity", "0.45");
                break;
            case ModifierKind::allowsHitTesting:
                if (!m.flag) s.set("pointer-events", "none");
                break;
            case ModifierKind::minimumScaleFactor:
            case ModifierKind::textSelection:
                if (m.kind == ModifierKind::textSelection && m.flag) s.set("user-select", "text");
                break;
            default: break;
        }
    }

    std::string wrapper(const std::string& inner, const std::string& cls, const Style& style, const std::string& attrs = "") {
        return "<div class=\"" + cls + "\" style=\"" + attr(style.css()) + "\"" + attrs + ">" + inner + "</div>";
    }

    std::string element(const Element& e) {
        const NodeData& d = *e.node;
        for (const auto& layer : e.presented) layers_.push_back(layer.get());
        if (d.kind == NodeKind::empty) return "";
        if ((d.kind == NodeKind::group || d.kind == NodeKind::component) && d.modifiers.empty()) return children(e);

        Style style;
        std::string cls, tag, extra;
        std::string inner = content(e, style, cls, tag, extra);
        Flex flex = baseFlex(e);
        if (!e.enabled && (d.kind == NodeKind::button || d.kind == NodeKind::navigationLink)) cls += " off";
        if (d.tapAction) extra += " data-ev=\"tap\"";

        // Modifiers that only restyle merge into the innermost box until a wrapping one comes.
        std::size_t i = 0;
        for (; i < d.modifiers.size() && !wraps(d.modifiers[i].kind); ++i) {
            styleModifier(d.modifiers[i], style, e.colorScheme);
            applyFlex(d.modifiers[i], flex);
        }
        bool voidTag = tag == "input" || tag == "img";
        std::string html = "<" + tag + " class=\"" + cls + flexClass(flex) + "\" style=\"" + attr(style.css()) + "\"" +
                           common(e) + extra + ">" + (voidTag ? "" : inner + "</" + tag + ">");

        while (i < d.modifiers.size()) {
            const Modifier& m = d.modifiers[i];
            Style s;
            std::string wcls = "w";
            std::string wrapped = html;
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
                    } else {
                        if (l.minWidth) s.set("min-width", px(*l.minWidth));
                        if (l.maxWidth && *l.maxWidth != infinity) s.set("max-width", px(*l.maxWidth));
                        if (l.minHeight) s.set("min-height", px(*l.minHeight));
                        if (l.maxHeight && *l.maxHeight != infinity) s.set("max-height", px(*l.maxHeight));
                        if (l.idealWidth && !l.minWidth) s.set("min-width", "min(" + px(*l.idealWidth) + ", 100%)");
                    }
                    s.set("align-items", justify(l.alignment.horizontal));
                    s.set("justify-content", justify(l.alignment.vertical));
                    break;
                }
                case ModifierKind::background: s.set("background", cssPaint(m.style, e.colorScheme)); break;
                case ModifierKind::backgroundShape:
                    wcls = "z";
                    wrapped = "<div class=\"shape fw fh\" style=\"" +
                              attr("background:" + cssPaint(m.style, e.colorScheme) + ";border-radius:" + radius(m.shape)) +
                              "\"></div>" + html;
                    break;
                case ModifierKind::backgroundContent:
                case ModifierKind::overlay: {
                    wcls = "z";
                    std::string layer = e.modifierContent[i] ? element(*e.modifierContent[i]) : "";
                    std::string place = "<div class=\"w fw fh\" style=\"" +
                                        attr(std::string("justify-content:") + justify(m.alignment.vertical) +
                                             ";align-items:" + justify(m.alignment.horizontal) +
                                             (m.kind == ModifierKind::overlay ? ";z-index:1" : "") + ";pointer-events:none") +
                                        "\"><div class=\"w fw fh passthrough\">" + layer + "</div></div>";
                    wrapped = m.kind == ModifierKind::overlay ? html + place : place + html;
                    break;
                }
                case ModifierKind::safeAreaInset: {
                    wcls = "col";
                    s.set("align-items", "stretch");
                    std::string inset = e.modifierContent[i] ? element(*e.modifierContent[i]) : "";
                    std::string main = "<div class=\"col fw fh\" style=\"align-items:stretch\">" + html + "</div>";
                    wrapped = m.edges.contains(Edge::top) ? inset + main : main + inset;
                    s.set("gap", px(m.amount));
                    break;
                }
                case ModifierKind::border:
                    s.set("box-shadow", "inset 0 0 0 " + px(m.amount) + " " + cssColor(m.style, e.colorScheme));
                    break;
                default: break;
            }
            applyFlex(m, flex);
            for (++i; i < d.modifiers.size() && !wraps(d.modifiers[i].kind); ++i) {
                styleModifier(d.modifiers[i], s, e.colorScheme);
                applyFlex(d.modifiers[i], flex);
            }
            html = wrapper(wrapped, wcls + flexClass(flex), s);
        }
        return html;
    }

    std::string presented(const Element& layer) {
        const NodeData& d = *layer.node;
        std::string kind(rawValue(d.kind));
        std::string html = "<div class=\"layer " + kind + "\" data-layer=\"" + attr(layer.id) + "\">";
        bool dismissable = d.kind == NodeKind::sheet || d.kind == NodeKind::confirmationDialog;
        html += "<div class=\"backdrop\"" +
                (dismissable ? " data-ev=\"dismiss\" data-id=\"" + attr(layer.id) + "\"" : std::string()) + "></div>";
        std::string panelStyle;
        if (d.kind == NodeKind::sheet && !layer.children.empty()) {
            // A sheet opens at its first detent; "medium" is half the window.
            const Element* content = layer.children.front().get();
            while (content->node->detents.empty() && !content->children.empty() &&
                   (content->kind() == NodeKind::component || content->kind() == NodeKind::group)) {
                content = content->children.front().get();
            }
            const auto& detents = content->node->detents;
            if (!detents.empty() && detents.front() == "medium") panelStyle = " style=\"height:50%\"";
            if (!detents.empty() && detents.front().rfind("height:", 0) == 0) {
                panelStyle = " style=\"height:" + attr(detents.front().substr(7)) + "px\"";
            }
        }
        html += "<div class=\"panel col\"" + panelStyle + ">";
        if (d.kind == NodeKind::sheet || d.kind == NodeKind::fullScreenCover) {
            if (d.kind == NodeKind::sheet) html += "<div class=\"grabber\"></div>";
            html += "<div class=\"col fw fh sheetcontent\">" + children(layer) + "</div>";
        } else {
            if (!d.text.empty() && d.dragIndicator != Visibility::hidden) {
                html += "<div class=\"dialogtitle\">" + HtmlRenderer::escape(d.text) + "</div>";
            }
            std::string buttons;
            for (const auto& child : layer.children) {
                if (child->node->tag && *child->node->tag == "message") {
                    html += "<div class=\"dialogmessage\">" + element(*child) + "</div>";
                } else {
                    buttons += element(*child);
                }
            }
            html += "<div class=\"dialogbuttons col\">" + buttons + "</div>";
        }
        return html + "</div></div>";
    }
};

}  // namespace

std::string HtmlRenderer::escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string HtmlRenderer::renderBody(const Window& window) { return Renderer(window).body(); }

std::string HtmlRenderer::styleSheet() {
    return R"CSS(
*{box-sizing:border-box;margin:0}
body{font-family:-apple-system,"Noto Sans CJK SC","Noto Sans SC","PingFang SC",system-ui,sans-serif;background:#555;display:flex;justify-content:center;padding:16px}
#root{position:relative;width:390px;height:844px;overflow:hidden;display:flex;flex-direction:column;border-radius:36px;font-size:17px;--tint:#007AFF}
#root.light{background:#fff;color:#000}#root.dark{background:#000;color:#fff}
.col,.w,.nav,.tabs,.list,.scroll{display:flex;flex-direction:column;min-width:0;min-height:0}
.w{align-items:center;justify-content:center}
.row{display:flex;flex-direction:row;min-width:0}
.z{display:grid;min-width:0;min-height:0}.z>*{grid-area:1/1}
.z>.fw{justify-self:stretch}.z>.fh{align-self:stretch}
.col>.fw,.w>.fw,.nav>.fw,.tabs>.fw,.list>.fw,.scroll.col>.fw{align-self:stretch}
.col>.fh,.w>.fh,.nav>.fh,.tabs>.fh{flex:1 1 auto}
.row>.fw{flex:1 1 0;min-width:0}.row>.fh{align-self:stretch}
#root>.fw{align-self:stretch}#root>.fh{flex:1 1 auto}
.scroll{overflow:auto}.scroll.col>*{flex:0 0 auto}.scroll.row>*{flex:0 0 auto}.noindicators{scrollbar-width:none}
.spacer{flex:1 1 0;min-width:0;min-height:0}
.divider{height:1px;align-self:stretch;background:rgba(128,128,128,.35)}
.text{white-space:pre-wrap;overflow-wrap:anywhere}
.label{gap:6px;align-items:center}
.sym{display:inline-flex;align-items:center;justify-content:center;min-width:1em;font-style:normal}
.bitmap{display:block;width:100%;height:100%}
button.btn{all:unset;box-sizing:border-box;cursor:pointer;color:var(--tint);display:flex;flex-direction:column;align-items:center;justify-content:center;min-width:0}
button.btn.destructive{color:#FF3B30}
button.btn.off,button.btn:disabled{cursor:default;opacity:.45}
.field{font:inherit;color:inherit;background:transparent;border:none;outline:none;min-width:0;width:100%}
.editor{min-height:5em;resize:vertical}
.toggle{gap:12px;align-items:center;justify-content:space-between}
.toggle input{width:46px;height:26px;accent-color:var(--tint)}
.picker{font:inherit;color:inherit;background:transparent;border:1px solid rgba(128,128,128,.4);border-radius:8px;padding:4px 8px}
.slider{width:100%;accent-color:var(--tint)}
.progress{width:100%;accent-color:var(--tint)}
.spinner{display:inline-block;width:20px;height:20px;border-radius:50%;border:2.5px solid currentColor;border-right-color:transparent;animation:spin .8s linear infinite;opacity:.8}
@keyframes spin{to{transform:rotate(360deg)}}
.shape,.paint{min-width:0;min-height:0}
.list{gap:0}.list>*{padding:12px 16px;border-bottom:1px solid rgba(128,128,128,.25)}
.grid{display:grid}
.chart svg{width:100%;height:100%;display:block}
.navbar{align-items:center;gap:8px;padding:10px 16px;min-height:44px}
.navtitle{font-weight:600;font-size:17px}
.navcontent{align-items:stretch}
.tabbar{justify-content:space-around;padding:6px 0 20px;border-top:1px solid rgba(128,128,128,.3)}
.tab{font-size:10px;gap:2px;color:gray!important}.tab.selected{color:var(--tint)!important}
.passthrough>*{pointer-events:auto}
.layer{position:absolute;inset:0;display:flex;z-index:5000}
.backdrop{position:absolute;inset:0;background:rgba(0,0,0,.35)}
.layer.Sheet{align-items:flex-end}.layer.Sheet .panel{position:relative;width:100%;height:92%;border-radius:14px 14px 0 0}
.layer.FullScreenCover .panel{position:relative;width:100%;height:100%}
.layer.Alert{align-items:center;justify-content:center}.layer.Alert .panel{position:relative;width:270px;border-radius:14px;padding:16px;text-align:center;gap:10px}
.layer.ConfirmationDialog{align-items:flex-end;justify-content:center}.layer.ConfirmationDialog .panel{position:relative;width:100%;margin:8px;border-radius:14px;padding:12px;gap:8px;text-align:center}
#root.light .panel{background:#fff}#root.dark .panel{background:#1c1c1e}
.grabber{width:36px;height:5px;border-radius:3px;background:rgba(128,128,128,.5);align-self:center;margin:6px}
.sheetcontent{overflow:auto;align-items:stretch}
.dialogtitle{font-weight:600}.dialogmessage{font-size:13px;opacity:.8}
.dialogbuttons{gap:6px;align-items:stretch}.dialogbuttons button.btn{padding:10px;border-top:1px solid rgba(128,128,128,.25)}
)CSS";
}

std::string HtmlRenderer::renderPage(const Window& window, const std::string& title, const std::string& script) {
    std::string scheme(rawValue(window.colorScheme()));
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
           "content=\"width=device-width,initial-scale=1\"><title>" +
           escape(title) + "</title><style>" + styleSheet() + "</style></head><body><div id=\"root\" class=\"" + scheme +
           "\">" + renderBody(window) + "</div>" + (script.empty() ? "" : "<script>" + script + "</script>") +
           "</body></html>";
}

}  // namespace platform::ui
