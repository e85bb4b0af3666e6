/*
 * Turns a tree of elements into indented text, parents before children, for reading or comparing a
 * window's state. The public calls start a recursive walk that appends to one shared string; each
 * visited element contributes a headline built from its node's data and its own live state, then
 * its modifiers if the options ask for them. Nested content follows one level deeper, with a
 * prefix telling what role it plays. The walk changes nothing in the tree, but it reads controls
 * through their bindings, so the output shows the values at the moment of the call.
 */
#include "Platform/UI/OutlineRenderer.h"

#include <cstdio>

#include "Platform/UI/Chart.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Window.h"

namespace platform::ui {

namespace {

// Uses %g, which keeps six significant digits and drops trailing zeros: 12.0 gives "12", 0.5 gives
// "0.5" and 1234567 gives "1.23457e+06". Sizes that differ only beyond the sixth digit therefore
// print alike. The longest %g result is far shorter than the 32 bytes.
std::string outlineNumber(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Spells out an unbounded limit as "infinity", where %g would print "inf".
std::string optionalNumber(const std::optional<double>& v) {
    if (!v) return "nil";
    if (*v == infinity) return "infinity";
    return outlineNumber(*v);
}

// Builds the element's own line without indent, prefix or modifiers. It starts from the kind's
// name; most cases append to it, while shape and component replace it. The suffixes after the
// switch apply to every kind, in a fixed order.
std::string headline(const Element& e) {
    const NodeData& d = *e.node;
    std::string line(rawValue(d.kind));
    switch (d.kind) {
        case NodeKind::vstack:
        case NodeKind::lazyVStack:
            line += "(" + std::string(rawValue(d.horizontalAlignment));
            // An unset spacing prints nothing, which keeps it apart from an explicit zero, printed
            // as ", spacing: 0".
            if (d.spacing) line += ", spacing: " + outlineNumber(*d.spacing);
            line += ")";
            break;
        case NodeKind::hstack:
        case NodeKind::lazyHStack:
            line += "(" + std::string(rawValue(d.verticalAlignment));
            if (d.spacing) line += ", spacing: " + outlineNumber(*d.spacing);
            line += ")";
            break;
        case NodeKind::zstack: line += "(" + std::string(rawValue(d.alignment)) + ")"; break;
        case NodeKind::lazyVGrid: line += "(columns: " + std::to_string(d.columns.size()) + ")"; break;
        case NodeKind::spacer:
            if (d.spacing) line += "(minLength: " + outlineNumber(*d.spacing) + ")";
            break;
        case NodeKind::text: line += " " + quoted(d.text); break;
        case NodeKind::label: line += " " + quoted(d.text) + " systemImage: " + quoted(d.systemImage); break;
        case NodeKind::image:
            // The first source present wins: a bitmap, then an awaited picture. The symbol name is
            // printed only when the node has neither.
            line += d.bitmap ? " bitmap" : d.awaitedPicture ? " awaited" : " systemName: " + quoted(d.systemImage);
            break;
        case NodeKind::button:
            if (!d.text.empty()) line += " " + quoted(d.text);
            if (d.role == ButtonRole::destructive) line += " role: destructive";
            if (d.role == ButtonRole::cancel) line += " role: cancel";
            break;
        case NodeKind::textField:
        case NodeKind::secureField:
        case NodeKind::textEditor:
            // A secure field shows one asterisk per byte of its value, so the outline reveals the
            // length but not the content. "abc" prints as ***, and a character of two bytes in
            // UTF-8 counts as two. Keep this branch if the cases are ever split.
            line += " " + quoted(d.text) + " text: " +
                    (d.kind == NodeKind::secureField ? std::string(d.textBinding.get().size(), '*')
                                                     : quoted(d.textBinding.get()));
            break;
        case NodeKind::toggle:
            if (!d.text.empty()) line += " " + quoted(d.text);
            line += d.boolBinding.get() ? " isOn: true" : " isOn: false";
            break;
        case NodeKind::picker: line += " " + quoted(d.text) + " selection: " + quoted(d.textBinding.get()); break;
        case NodeKind::fileImporter: line += " accepts: " + quoted(d.text); break;
        case NodeKind::slider:
            line += " value: " + outlineNumber(d.numberBinding.get()) + " in " + outlineNumber(d.minimum) + "..." +
                    outlineNumber(d.maximum);
            break;
        case NodeKind::progressView:
            // Without a fraction the progress is indeterminate, and no value is printed.
            if (d.fraction) line += " value: " + outlineNumber(*d.fraction);
            if (!d.text.empty()) line += " " + quoted(d.text);
            break;
        case NodeKind::scrollView: line += d.axis == Axis::horizontal ? "(horizontal)" : "(vertical)"; break;
        case NodeKind::shape: line = d.shape.description(); break;
        case NodeKind::fill: line += " " + d.paint.description(); break;
        case NodeKind::navigationLink:
            if (!d.text.empty()) line += " " + quoted(d.text);
            if (d.linkValue) line += " value: " + quoted(*d.linkValue);
            break;
        case NodeKind::tabView: line += " selection: " + quoted(d.textBinding.get()); break;
        case NodeKind::chart: {
            // Lists each series as name, mark and number of points, for example ("A":bar[3],
            // "B":line[5]). The points themselves are left out. A node without a chart prints
            // "()".
            line += "(";
            if (d.chart) {
                for (std::size_t i = 0; i < d.chart->series.size(); ++i) {
                    const auto& s = d.chart->series[i];
                    if (i) line += ", ";
                    // A mark other than bar or point prints as "line", so a new mark needs its own
                    // branch here to be told apart.
                    line += quoted(s.name) + ":" +
                            (s.mark == ChartSeries::Mark::bar ? "bar" : s.mark == ChartSeries::Mark::point ? "point" : "line") +
                            "[" + std::to_string(s.points.size()) + "]";
                }
            }
            line += ")";
            break;
        }
        // Keeps what follows the last dot of the element's id: "a.b" gives "View b". With no dot,
        // rfind returns npos, and adding 1 wraps to 0, so the whole id is used.
        case NodeKind::component: line = "View " + e.id.substr(e.id.rfind('.') + 1); break;
        // The kind is enough here, as the presented content is printed as elements of its own
        // below this line.
        case NodeKind::sheet:
        case NodeKind::fullScreenCover:
        case NodeKind::popover: break;
        case NodeKind::alert:
        case NodeKind::confirmationDialog: line += " " + quoted(d.text); break;
        default: break;
    }
    // A lazy stack or grid builds only its first children until the page needs more.
    if (e.lazy && e.lazyBuilt < e.lazyTotal)
        line += " built: " + std::to_string(e.lazyBuilt) + " of " + std::to_string(e.lazyTotal);
    if (d.explicitId) line += " id: " + quoted(*d.explicitId);
    if (d.tag) line += " tag: " + quoted(*d.tag);
    // The slash is printed even without a symbol, so a tab titled Home then reads "Home"/"".
    if (d.tabTitle) line += " tabItem: " + quoted(*d.tabTitle) + "/" + quoted(d.tabSymbol.value_or(""));
    if (d.navigationTitle) line += " navigationTitle: " + quoted(*d.navigationTitle);
    if (d.navigationBarHidden) line += " navigationBarHidden";
    // These two flags come from the element, not from the node's modifiers of similar name, which
    // describe() prints separately.
    if (!e.enabled) line += " [disabled]";
    if (e.hidden) line += " [hidden]";
    return line;
}

// Appends the element's line to `out`, then recurses into everything it holds: modifier content,
// toolbar, context menu, children and presented layers, in that order. Changing the order changes
// the text for the same tree. `prefix` goes between the indent and the headline.
void renderElement(const Element& e, int depth, const OutlineOptions& options, const std::string& prefix,
                   std::string& out) {
    // Returning here drops the whole subtree, including descendants that are not hidden
    // themselves.
    if (e.hidden && !options.hiddenElements) return;
    // Two spaces per level: depth 3 is indented by six.
    std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    std::string line = indent + prefix + headline(e);
    if (options.modifiers) {
        for (const auto& m : e.node->modifiers) line += " " + OutlineRenderer::describe(m);
        // These are stored outside the modifier list, so they follow all the modifiers whatever
        // the order in which they were applied.
        for (const auto& [name, action] : e.node->accessibilityActions) line += " .accessibilityAction(" + quoted(name) + ")";
        if (e.node->tapAction) line += " .onTapGesture";
        if (!e.node->detents.empty()) {
            line += " .presentationDetents(";
            for (std::size_t i = 0; i < e.node->detents.size(); ++i) line += (i ? "," : "") + e.node->detents[i];
            line += ")";
        }
        if (e.node->interactiveDismissDisabled) line += " .interactiveDismissDisabled";
    }
    out += line + "\n";
    // modifierContent runs parallel to the node's modifiers: entry i belongs to modifier i and
    // takes its label from that kind. Modifiers without content have a null entry, which must be
    // skipped rather than removed, or the later labels would shift.
    for (std::size_t i = 0; i < e.modifierContent.size(); ++i) {
        if (!e.modifierContent[i]) continue;
        std::string label(rawValue(e.node->modifiers[i].kind));
        renderElement(*e.modifierContent[i], depth + 1, options, label + ": ", out);
    }
    for (const auto& item : e.toolbar) renderElement(*item, depth + 1, options, "toolbar: ", out);
    for (const auto& item : e.contextMenu) renderElement(*item, depth + 1, options, "contextMenu: ", out);
    for (const auto& child : e.children) renderElement(*child, depth + 1, options, "", out);
    for (const auto& layer : e.presented) renderElement(*layer, depth + 1, options, "presented: ", out);
}

}  // namespace

// Formats one modifier, reading only the fields that count for its kind.
std::string OutlineRenderer::describe(const Modifier& m) {
    std::string name = "." + std::string(rawValue(m.kind));
    switch (m.kind) {
        case ModifierKind::padding:
            // An empty edge set marks padding given as four separate insets. Otherwise `amount`
            // applies to the edges in the set, which are named only if they aren't all of them: 8
            // on every side prints "(8)".
            if (m.edges == EdgeSet::none()) {
                return name + "(top: " + outlineNumber(m.insets.top) + ", leading: " + outlineNumber(m.insets.leading) +
                       ", bottom: " + outlineNumber(m.insets.bottom) +
                       ", trailing: " + outlineNumber(m.insets.trailing) + ")";
            }
            if (m.edges == EdgeSet::all()) return name + "(" + outlineNumber(m.amount) + ")";
            return name + "(" + m.edges.description() + ", " + outlineNumber(m.amount) + ")";
        case ModifierKind::frame: {
            const auto& l = m.limits;
            std::string args;
            auto add = [&](const char* label, const std::optional<double>& v) {
                if (!v) return;
                if (!args.empty()) args += ", ";
                args += std::string(label) + ": " + optionalNumber(v);
            };
            // With `flag` set the frame has a fixed size, held in the minimum fields, so a
            // minWidth of 40 prints as "width: 40". Otherwise each limit that is present appears
            // under its own name.
            if (m.flag) {
                add("width", l.minWidth);
                add("height", l.minHeight);
            } else {
                add("minWidth", l.minWidth);
                add("idealWidth", l.idealWidth);
                add("maxWidth", l.maxWidth);
                add("minHeight", l.minHeight);
                add("idealHeight", l.idealHeight);
                add("maxHeight", l.maxHeight);
            }
            // Center is the default and is left out, so a frame without limits and with center
            // alignment ends in "()".
            if (!(l.alignment == Alignment::center())) {
                args += (args.empty() ? "" : ", ") + std::string("alignment: ") + std::string(rawValue(l.alignment));
            }
            return name + "(" + args + ")";
        }
        case ModifierKind::offset: return name + "(x: " + outlineNumber(m.x) + ", y: " + outlineNumber(m.y) + ")";
        case ModifierKind::fixedSize: return name;
        case ModifierKind::aspectRatio:
            // A ratio of zero or less stands for none given and prints "nil".
            return name + "(" + (m.amount > 0 ? outlineNumber(m.amount) : std::string("nil")) + ", " +
                   (m.flag ? "fill" : "fit") + ")";
        case ModifierKind::background:
        case ModifierKind::foregroundStyle:
        case ModifierKind::tint:
        case ModifierKind::fill: return name + "(" + m.style.description() + ")";
        case ModifierKind::backgroundShape: return name + "(" + m.style.description() + ", in: " + m.shape.description() + ")";
        case ModifierKind::backgroundContent:
        case ModifierKind::overlay:
            return name + (m.alignment == Alignment::center() ? "" : "(alignment: " + std::string(rawValue(m.alignment)) + ")");
        case ModifierKind::safeAreaInset:
            return name + "(edge: " + m.edges.description() + ", spacing: " + outlineNumber(m.amount) + ")";
        case ModifierKind::clipShape:
        case ModifierKind::contentShape: return name + "(" + m.shape.description() + ")";
        case ModifierKind::stroke:
        case ModifierKind::border:
            return name + "(" + m.style.description() + ", lineWidth: " + outlineNumber(m.amount) +
                   (m.lineCap == LineCap::butt ? std::string() : ", lineCap: " + std::string(rawValue(m.lineCap))) +
                   ")";
        case ModifierKind::shadow:
            return name + "(color: " + m.style.description() + ", radius: " + outlineNumber(m.amount) +
                   ", x: " + outlineNumber(m.x) + ", y: " + outlineNumber(m.y) + ")";
        case ModifierKind::preferredColorScheme:
            return name + "(" + (m.scheme ? std::string(rawValue(*m.scheme)) : std::string("nil")) + ")";
        case ModifierKind::font:
        case ModifierKind::fontWeight: return name + "(" + m.font.description() + ")";
        case ModifierKind::lineLimit: return name + "(" + (m.count ? std::to_string(*m.count) : std::string("nil")) + ")";
        case ModifierKind::multilineTextAlignment: {
            static const char* names[] = {"leading", "center", "trailing"};
            // `amount` carries the alignment as an index, 0 to 2, into the names; the remainder
            // wraps 3 back to "leading".
            return name + "(" + names[static_cast<int>(m.amount) % 3] + ")";
        }
        case ModifierKind::resizable: return name;
        // Replaces the kind's name altogether, as one kind covers both calls.
        case ModifierKind::scaledTo: return m.flag ? ".scaledToFill" : ".scaledToFit";
        case ModifierKind::hidden:
        case ModifierKind::disabled:
        case ModifierKind::allowsHitTesting:
        case ModifierKind::accessibilityHidden:
        case ModifierKind::textSelection: return name + "(" + (m.flag ? "true" : "false") + ")";
        // Uses the attribute's own name in place of the kind's, and prints the value without
        // quotes.
        case ModifierKind::attribute: return "." + m.name + "(" + m.value + ")";
        case ModifierKind::ignoresSafeArea: return name + "(" + m.edges.description() + ")";
        case ModifierKind::accessibilityLabel:
        case ModifierKind::accessibilityTraits:
        case ModifierKind::accessibilityIdentifier: return name + "(" + quoted(m.value) + ")";
        // Fits kinds whose data is a single number, such as opacity or cornerRadius. A new kind
        // that keeps its data in another field needs its own case, or only `amount` will show.
        default: return name + "(" + outlineNumber(m.amount) + ")";
    }
}

// Each printed line ends in a line break, the last one too. If the starting element is hidden and
// the options leave hidden elements out, the result is empty.
std::string OutlineRenderer::render(const Element& element, OutlineOptions options) {
    std::string out;
    renderElement(element, 0, options, "", out);
    return out;
}

std::string OutlineRenderer::render(const Window& window, OutlineOptions options) {
    return render(window.root(), options);
}

}  // namespace platform::ui
