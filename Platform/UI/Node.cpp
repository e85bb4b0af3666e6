/*
 * Builds the descriptions of a user interface that a window later turns into elements. A
 * constructor function makes fresh NodeData of one kind and fills in its fields; the modifier
 * methods then change that data and return the same node, so calls can be chained. Look and layout
 * modifiers are appended to an ordered list, while actions, hooks, presentations and identity go
 * into fields of their own. Copies of a Node share their data until one of them is modified, and
 * mutableData() is the point where they part. Constructor functions write through shared() without
 * that check, because the node they fill was made a moment before and has no other owner.
 */
#include "Platform/UI/Node.h"

#include <algorithm>
#include <cmath>

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/UI/AwaitedPicture.h"
#include "Platform/UI/Chart.h"
#include "Platform/UI/NodeData.h"

namespace platform::ui {

namespace {

// Gives new data with just the kind set; the other fields keep the defaults of NodeData, which is
// what an unset option looks like to a reader.
std::shared_ptr<NodeData> make(NodeKind kind) {
    auto d = std::make_shared<NodeData>();
    d->kind = kind;
    return d;
}

Node node(NodeKind kind) { return Node(make(kind)); }

Node node(NodeKind kind, std::vector<Node> children) {
    auto d = make(kind);
    d->children = std::move(children);
    return Node(std::move(d));
}

}  // namespace

// Inspector::layerTitles() builds its strings from these names, so renaming one changes what tests
// compare. The switch has no default, which lets a compiler that warns about unhandled enumerators
// point here when a kind is added; "?" covers a value outside the enumeration.
std::string_view rawValue(NodeKind kind) {
    switch (kind) {
        case NodeKind::empty: return "EmptyView";
        case NodeKind::group: return "Group";
        case NodeKind::vstack: return "VStack";
        case NodeKind::hstack: return "HStack";
        case NodeKind::zstack: return "ZStack";
        case NodeKind::lazyVStack: return "LazyVStack";
        case NodeKind::lazyHStack: return "LazyHStack";
        case NodeKind::lazyVGrid: return "LazyVGrid";
        case NodeKind::spacer: return "Spacer";
        case NodeKind::divider: return "Divider";
        case NodeKind::text: return "Text";
        case NodeKind::label: return "Label";
        case NodeKind::image: return "Image";
        case NodeKind::button: return "Button";
        case NodeKind::textField: return "TextField";
        case NodeKind::secureField: return "SecureField";
        case NodeKind::textEditor: return "TextEditor";
        case NodeKind::toggle: return "Toggle";
        case NodeKind::picker: return "Picker";
        case NodeKind::slider: return "Slider";
        case NodeKind::progressView: return "ProgressView";
        case NodeKind::scrollView: return "ScrollView";
        case NodeKind::list: return "List";
        case NodeKind::section: return "Section";
        case NodeKind::geometryReader: return "GeometryReader";
        case NodeKind::shape: return "Shape";
        case NodeKind::fill: return "Fill";
        case NodeKind::navigationStack: return "NavigationStack";
        case NodeKind::navigationLink: return "NavigationLink";
        case NodeKind::tabView: return "TabView";
        case NodeKind::chart: return "Chart";
        case NodeKind::component: return "View";
        case NodeKind::fileImporter: return "FileImporter";
        case NodeKind::webFrame: return "WebFrame";
        case NodeKind::sheet: return "Sheet";
        case NodeKind::fullScreenCover: return "FullScreenCover";
        case NodeKind::alert: return "Alert";
        case NodeKind::confirmationDialog: return "ConfirmationDialog";
        case NodeKind::popover: return "Popover";
    }
    return "?";
}

// Searches from the end, so the modifier applied last wins when a kind occurs more than once. The
// pointer leads into the modifiers vector and must not be kept across adding a modifier, which may
// move the storage.
const Modifier* NodeData::lastModifier(ModifierKind kind) const {
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
        if (it->kind == kind) return &*it;
    }
    return nullptr;
}

// An empty string also stands for a node without an identifier, so callers cannot tell that from
// one set to an empty string.
std::string NodeData::identifier() const {
    const Modifier* m = lastModifier(ModifierKind::accessibilityIdentifier);
    return m ? m->value : std::string();
}

// Collects the children that carry a tag, looking through untagged groups as if their content
// stood in their place. With children Group{a tagged "1", b tagged "2"}, an untagged divider and c
// tagged "3", the result is a, b, c. A tagged group counts as one entry and is not opened; other
// untagged children are left out, whatever they contain.
std::vector<std::shared_ptr<NodeData>> NodeData::taggedChildren() const {
    std::vector<std::shared_ptr<NodeData>> found;
    for (const auto& child : children) {
        const NodeData& d = child.data();
        if (d.kind == NodeKind::group && !d.tag) {
            auto inner = d.taggedChildren();
            found.insert(found.end(), inner.begin(), inner.end());
        } else if (d.tag) {
            found.push_back(child.shared());
        }
    }
    return found;
}

Node::Node() : data_(make(NodeKind::empty)) {}
// A null pointer becomes an empty node, so a node made by either constructor has data that kind()
// and the modifiers can dereference without a check.
Node::Node(std::shared_ptr<NodeData> data) : data_(data ? std::move(data) : make(NodeKind::empty)) {}

NodeKind Node::kind() const { return data_->kind; }

// Copy on write: when another Node, or a modifier holding this node as content, shares the data,
// this node first takes a copy of its own. Changes to one copy therefore don't show in the other.
// The copy is shallow, so children and objects held by shared pointer stay common to both. Take
// the reference afresh after copying the node, since a reference from before would write into data
// that is shared again.
NodeData& Node::mutableData() {
    if (data_.use_count() > 1) data_ = std::make_shared<NodeData>(*data_);
    return *data_;
}

// Appends one modifier and returns from the enclosing method, so nothing after it in that method
// runs. BODY fills in `m`, and its assignments are separated by semicolons because a comma outside
// parentheses would start another macro argument. The modifier is complete before mutableData() is
// called. Repeated calls add entries instead of replacing earlier ones; the order in the list is
// the order of the calls.
#define VARNU_UI_ADD(KIND, BODY)          \
    do {                                  \
        Modifier m;                       \
        m.kind = ModifierKind::KIND;      \
        BODY;                             \
        mutableData().modifiers.push_back(std::move(m)); \
        return *this;                     \
    } while (false)

Node& Node::padding(double length) { return padding(EdgeSet::all(), length); }
Node& Node::padding(EdgeSet edges, double length) {
    // The insets go in the order top, leading, bottom, trailing. Padding of 8 on top and leading
    // gives 8, 8, 0, 0; the edge set and the length are stored beside them.
    EdgeInsets in{edges.contains(Edge::top) ? length : 0, edges.contains(Edge::leading) ? length : 0,
                  edges.contains(Edge::bottom) ? length : 0, edges.contains(Edge::trailing) ? length : 0};
    VARNU_UI_ADD(padding, m.edges = edges; m.insets = in; m.amount = length);
}
// The empty edge set marks padding given as explicit insets, since no single length describes it.
Node& Node::padding(EdgeInsets insets) { VARNU_UI_ADD(padding, m.insets = insets; m.edges = EdgeSet::none()); }
// A fixed size is written as equal lower and upper limits: a width of 100 gives minWidth =
// maxWidth = 100. An absent width or height leaves both limits of that axis unset. The flag tells
// this form from the one that takes FrameLimits, where it is false.
Node& Node::frame(std::optional<double> width, std::optional<double> height, Alignment alignment) {
    FrameLimits l;
    l.minWidth = l.maxWidth = width;
    l.minHeight = l.maxHeight = height;
    l.alignment = alignment;
    VARNU_UI_ADD(frame, m.limits = l; m.flag = true);
}
Node& Node::frame(FrameLimits limits) { VARNU_UI_ADD(frame, m.limits = limits; m.flag = false); }
Node& Node::offset(double x, double y) { VARNU_UI_ADD(offset, m.x = x; m.y = y); }
Node& Node::zIndex(double value) { VARNU_UI_ADD(zIndex, m.amount = value); }
Node& Node::fixedSize(bool horizontal, bool vertical) {
    // The two booleans travel in the numeric x and y, as 1 for true and 0 for false.
    VARNU_UI_ADD(fixedSize, m.x = horizontal; m.y = vertical);
}
Node& Node::aspectRatio(std::optional<double> ratio, ContentMode mode) {
    // A ratio of 0 stands for "none given", so a reader has to test for it before dividing by it.
    VARNU_UI_ADD(aspectRatio, m.amount = ratio.value_or(0); m.flag = mode == ContentMode::fill);
}
Node& Node::layoutPriority(double value) { VARNU_UI_ADD(layoutPriority, m.amount = value); }

Node& Node::background(ShapeStyle style) { VARNU_UI_ADD(background, m.style = std::move(style)); }
Node& Node::background(ShapeStyle style, Shape inShape) {
    VARNU_UI_ADD(backgroundShape, m.style = std::move(style); m.shape = inShape);
}
// The modifier shares the content's data instead of copying it. If the caller still holds that
// node and modifies it later, mutableData() gives the caller a copy, and the background stays as
// it was when added. overlay and safeAreaInset hold their content the same way.
Node& Node::background(Node content, Alignment alignment) {
    VARNU_UI_ADD(backgroundContent, m.content = content.shared(); m.alignment = alignment);
}
Node& Node::overlay(Node content, Alignment alignment) {
    VARNU_UI_ADD(overlay, m.content = content.shared(); m.alignment = alignment);
}
Node& Node::clipShape(Shape shape) { VARNU_UI_ADD(clipShape, m.shape = shape); }
Node& Node::cornerRadius(double radius) { VARNU_UI_ADD(cornerRadius, m.amount = radius); }
Node& Node::opacity(double value) { VARNU_UI_ADD(opacity, m.amount = value); }
Node& Node::shadow(Color color, double radius, double x, double y) {
    VARNU_UI_ADD(shadow, m.style = color; m.amount = radius; m.x = x; m.y = y);
}
Node& Node::scaleEffect(double scale) { VARNU_UI_ADD(scaleEffect, m.amount = scale); }
Node& Node::rotationEffect(double degrees) { VARNU_UI_ADD(rotationEffect, m.amount = degrees); }
Node& Node::animation(std::optional<Animation> animation) {
    // An absent animation is recorded too, with the flag false and a default Animation as filler.
    // Readers must check the flag first, or they would take the filler for a requested animation.
    VARNU_UI_ADD(animation, m.flag = animation.has_value(); m.animation = animation.value_or(Animation{}));
}

Node& Node::transition(Transition transition) { VARNU_UI_ADD(transition, m.transition = transition); }
Node& Node::blur(double radius) { VARNU_UI_ADD(blur, m.amount = radius); }
Node& Node::saturation(double amount) { VARNU_UI_ADD(saturation, m.amount = amount); }
Node& Node::mask(ShapeStyle style) { VARNU_UI_ADD(mask, m.style = std::move(style)); }
Node& Node::fill(ShapeStyle style) { VARNU_UI_ADD(fill, m.style = std::move(style)); }
Node& Node::stroke(ShapeStyle style, double lineWidth) {
    VARNU_UI_ADD(stroke, m.style = std::move(style); m.amount = lineWidth);
}
Node& Node::stroke(ShapeStyle style, double lineWidth, LineCap lineCap) {
    VARNU_UI_ADD(stroke, m.style = std::move(style); m.amount = lineWidth; m.lineCap = lineCap);
}
// Sets the drawn part of the outline on the shape itself, not in the modifier list, so its place
// in the chain does not matter and a second call replaces the first.
Node& Node::trim(double from, double to) {
    auto& shape = mutableData().shape;
    // Finiteness is tested first because std::clamp would pass a NaN through. A start that is not
    // finite becomes 0 and such an end becomes 1, so trim(-0.2, NaN) keeps the whole outline, 0 to
    // 1. The two values are not ordered against each other.
    shape.trimFrom = std::clamp(std::isfinite(from) ? from : 0.0, 0.0, 1.0);
    shape.trimTo = std::clamp(std::isfinite(to) ? to : 1.0, 0.0, 1.0);
    return *this;
}
Node& Node::border(ShapeStyle style, double width) {
    VARNU_UI_ADD(border, m.style = std::move(style); m.amount = width);
}
Node& Node::hidden(bool isHidden) { VARNU_UI_ADD(hidden, m.flag = isHidden); }
Node& Node::tint(Color color) { VARNU_UI_ADD(tint, m.style = color); }
Node& Node::foregroundStyle(ShapeStyle style) { VARNU_UI_ADD(foregroundStyle, m.style = std::move(style)); }
Node& Node::preferredColorScheme(std::optional<ColorScheme> scheme) {
    VARNU_UI_ADD(preferredColorScheme, m.scheme = scheme);
}

Node& Node::font(Font font) { VARNU_UI_ADD(font, m.font = font); }
Node& Node::fontWeight(Font::Weight weight) { VARNU_UI_ADD(fontWeight, m.font = Font::body().weight(weight)); }
Node& Node::bold() { return fontWeight(Font::Weight::bold); }
Node& Node::tracking(double points) { VARNU_UI_ADD(tracking, m.amount = points); }
Node& Node::lineSpacing(double points) { VARNU_UI_ADD(lineSpacing, m.amount = points); }
Node& Node::lineLimit(std::optional<int> lines) { VARNU_UI_ADD(lineLimit, m.count = lines); }
Node& Node::multilineTextAlignment(TextAlignment alignment) {
    VARNU_UI_ADD(multilineTextAlignment, m.amount = static_cast<int>(alignment));
}
Node& Node::minimumScaleFactor(double factor) { VARNU_UI_ADD(minimumScaleFactor, m.amount = factor); }
Node& Node::textSelectionEnabled(bool enabled) { VARNU_UI_ADD(textSelection, m.flag = enabled); }
// The modifier's presence is the whole message; the macro still needs a statement for its body,
// hence the one that does nothing.
Node& Node::resizable() { VARNU_UI_ADD(resizable, (void)0); }
Node& Node::scaledTo(ContentMode mode) { VARNU_UI_ADD(scaledTo, m.flag = mode == ContentMode::fill); }

Node& Node::disabled(bool isDisabled) { VARNU_UI_ADD(disabled, m.flag = isDisabled); }
Node& Node::keyboardType(std::string type) { return attribute("keyboardType", std::move(type)); }
Node& Node::textContentType(std::string type) { return attribute("textContentType", std::move(type)); }
Node& Node::selectsAllOnFocus(bool selects) { return attribute("selectsAllOnFocus", selects ? "true" : "false"); }
Node& Node::textInputAutocapitalization(std::string mode) {
    return attribute("textInputAutocapitalization", std::move(mode));
}
Node& Node::autocorrectionDisabled(bool value) { return attribute("autocorrectionDisabled", value ? "true" : "false"); }
Node& Node::buttonStyle(std::string style) { return attribute("buttonStyle", std::move(style)); }
Node& Node::truncationMode(TruncationMode mode) {
    return attribute("truncationMode", mode == TruncationMode::head     ? "head"
                                       : mode == TruncationMode::middle ? "middle"
                                                                        : "tail");
}
Node& Node::pickerStyle(std::string style) { return attribute("pickerStyle", std::move(style)); }
Node& Node::labelStyle(std::string style) { return attribute("labelStyle", std::move(style)); }
Node& Node::allowsHitTesting(bool enabled) { VARNU_UI_ADD(allowsHitTesting, m.flag = enabled); }
Node& Node::contentShape(Shape shape) { VARNU_UI_ADD(contentShape, m.shape = shape); }
Node& Node::scrollDismissesKeyboard(std::string mode) { return attribute("scrollDismissesKeyboard", std::move(mode)); }
// The general form behind settings that are passed on as name and value text, such as
// keyboardType, buttonStyle and submitLabel. Booleans are spelled "true" and "false". Setting a
// name twice leaves both entries in the list, so a reader has to decide which one counts.
Node& Node::attribute(std::string name, std::string value) {
    VARNU_UI_ADD(attribute, m.name = std::move(name); m.value = std::move(value));
}

Node& Node::ignoresSafeArea(EdgeSet edges) { VARNU_UI_ADD(ignoresSafeArea, m.edges = edges); }
Node& Node::safeAreaInset(Edge edge, Node content, double spacing, Alignment alignment) {
    VARNU_UI_ADD(safeAreaInset, m.edges = EdgeSet(edge); m.content = content.shared(); m.amount = spacing;
                 m.alignment = alignment);
}

Node& Node::accessibilityLabel(std::string label) { VARNU_UI_ADD(accessibilityLabel, m.value = std::move(label)); }
Node& Node::accessibilityAddTraits(std::string trait) {
    VARNU_UI_ADD(accessibilityTraits, m.value = std::move(trait));
}
Node& Node::accessibilityHidden(bool hidden) { VARNU_UI_ADD(accessibilityHidden, m.flag = hidden); }
Node& Node::accessibilityIdentifier(std::string identifier) {
    VARNU_UI_ADD(accessibilityIdentifier, m.value = std::move(identifier));
}
Node& Node::accessibilityAction(std::string name, std::function<void()> action) {
    mutableData().accessibilityActions.emplace_back(std::move(name), std::move(action));
    return *this;
}

#undef VARNU_UI_ADD

Node& Node::id(std::string identity) {
    mutableData().explicitId = std::move(identity);
    return *this;
}
Node& Node::ownedByPage(bool owned) {
    mutableData().pageOwned = owned;
    return *this;
}
// A media surface also makes the element owned by the page; a later ownedByPage(false) would undo
// that half and leave the surface name set.
Node& Node::mediaSurface(std::string surface) {
    auto& d = mutableData();
    d.pageOwned = true;
    d.mediaSurface = std::move(surface);
    return *this;
}
Node& Node::scrollName(std::string name) {
    mutableData().scrollName = std::move(name);
    return *this;
}
Node& Node::followsScroll(std::string scrollView, double upTo) {
    auto& d = mutableData();
    d.followedScroll = std::move(scrollView);
    // A negative limit becomes 0, and so does NaN, because std::max returns its first argument
    // when the comparison is false.
    d.followCap = std::max(0.0, upTo);
    // Each overload resets the other's form of the limit, so after several calls just the last one
    // is in force: either a number or the name of the element whose height is used.
    d.followCapName.clear();
    return *this;
}
Node& Node::followsScroll(std::string scrollView, std::string upToHeightOf) {
    auto& d = mutableData();
    d.followedScroll = std::move(scrollView);
    d.followCap = 0;
    d.followCapName = std::move(upToHeightOf);
    return *this;
}
Node& Node::tag(std::string value) {
    mutableData().tag = std::move(value);
    return *this;
}
Node& Node::tabItem(std::string title, std::string systemImage) {
    auto& d = mutableData();
    d.tabTitle = std::move(title);
    d.tabSymbol = std::move(systemImage);
    return *this;
}
Node& Node::onTapGesture(std::function<void()> action) {
    auto& d = mutableData();
    d.tapAction = std::move(action);
    // Records how many modifiers came before the gesture, which is its place in the chain. After
    // padding(8), onTapGesture and frame the list holds two modifiers and the place is 1: inside
    // the frame, outside the padding. There is one such field for tap, pointer, magnify, long
    // press and context menu, so the last of these calls sets the place for them together.
    d.gesturePlace = d.modifiers.size();
    return *this;
}
Node& Node::onSubmit(std::function<void()> action) {
    mutableData().submitAction = std::move(action);
    return *this;
}
Node& Node::submitLabel(std::string label) { return attribute("submitLabel", std::move(label)); }
Node& Node::focusReleaseRequest(int request) { return attribute("focusReleaseRequest", std::to_string(request)); }
Node& Node::gradientCycle(double seconds, bool running) {
    // std::to_string writes six decimals, so 3 seconds gives "3.000000" while running and
    // "3.000000,held" when not. A reader has to split off the suffix before using the number.
    return attribute("gradientCycle", std::to_string(seconds) + (running ? "" : ",held"));
}
Node& Node::placeholderFontSize(double points) { return attribute("placeholderFontSize", std::to_string(points)); }
Node& Node::onPasteImage(std::function<void(const std::string& bytes)> action) {
    mutableData().pasteImageAction = std::move(action);
    return *this;
}
Node& Node::onScrollVisibilityChange(std::function<void(bool isVisible)> action) {
    mutableData().visibilityAction = std::move(action);
    return *this;
}
// These actions add up, unlike onTapGesture, where a second call replaces the first. They don't
// move gesturePlace either.
Node& Node::simultaneousTapGesture(std::function<void()> action) {
    mutableData().simultaneousTaps.push_back(std::move(action));
    return *this;
}
Node& Node::onPointer(std::function<void(const PointerEvent&)> action) {
    auto& d = mutableData();
    d.pointerAction = std::move(action);
    d.gesturePlace = d.modifiers.size();
    return *this;
}
Node& Node::pointerYieldsVerticalPans() { return attribute("pointerPan", "vertical"); }
Node& Node::onMagnify(std::function<void(double)> action) {
    auto& d = mutableData();
    d.magnifyAction = std::move(action);
    d.gesturePlace = d.modifiers.size();
    return *this;
}
Node& Node::onLongPressGesture(double minimumDuration, double maximumDistance, std::function<void()> action) {
    auto& d = mutableData();
    d.longPressAction = std::move(action);
    d.gesturePlace = d.modifiers.size();
    // A duration that is zero, negative or not finite falls back to 0.5, so a long press cannot be
    // set to fire without any hold. A distance of 0 is accepted as it stands; just a negative or
    // non-finite one falls back to 10.
    d.longPressDuration = std::isfinite(minimumDuration) && minimumDuration > 0 ? minimumDuration : 0.5;
    d.longPressDistance = std::isfinite(maximumDistance) && maximumDistance >= 0 ? maximumDistance : 10;
    return *this;
}
Node& Node::download(std::shared_ptr<const std::string> bytes, std::string fileName) {
    auto& d = mutableData();
    d.downloadBytes = std::move(bytes);
    d.downloadName = std::move(fileName);
    return *this;
}
// The keys and the action are replaced together, so a second call does not add keys to the first
// set.
Node& Node::onKeyPress(std::vector<std::string> keys, std::function<void(const std::string&)> action) {
    auto& d = mutableData();
    d.pressKeys = std::move(keys);
    d.keyAction = std::move(action);
    return *this;
}
Node& Node::passesTouchesBetweenControls(bool passes) {
    mutableData().passesTouches = passes;
    return *this;
}
Node& Node::hiddenUnderKeyboard(bool hidden) {
    mutableData().hiddenUnderKeyboard = hidden;
    return *this;
}
Node& Node::fullscreen(Binding<bool> isFullscreen) {
    mutableData().fullscreen = std::move(isFullscreen);
    return *this;
}

// pointerPhaseFromRawValue() compares against these exact strings; note that doubleTap is written
// "doubletap", without a capital.
std::string_view rawValue(PointerEvent::Phase phase) {
    switch (phase) {
        case PointerEvent::Phase::down: return "down";
        case PointerEvent::Phase::move: return "move";
        case PointerEvent::Phase::up: return "up";
        case PointerEvent::Phase::cancel: return "cancel";
        case PointerEvent::Phase::hover: return "hover";
        case PointerEvent::Phase::tap: return "tap";
        case PointerEvent::Phase::doubleTap: return "doubletap";
    }
    return "down";
}
// Finds the phase by comparing with rawValue(), so each spelling is written down in one place. A
// new phase has to be added to this list as well, or its text will not be recognised. Unknown text
// gives nullopt, and the comparison is case-sensitive.
std::optional<PointerEvent::Phase> pointerPhaseFromRawValue(std::string_view text) {
    for (auto phase :
         {PointerEvent::Phase::down, PointerEvent::Phase::move, PointerEvent::Phase::up, PointerEvent::Phase::cancel,
          PointerEvent::Phase::hover, PointerEvent::Phase::tap, PointerEvent::Phase::doubleTap}) {
        if (rawValue(phase) == text) return phase;
    }
    return std::nullopt;
}

// The row is a stack of the node's face and the buttons beside it, which the page lays under the
// face's trailing edge and uncovers as the face is dragged. The identity the node had (an explicit
// id, a tag) moves to the row, which now stands in its place.
Node& Node::swipeActions(std::vector<Node> buttons) {
    // Without buttons the node stays as it is: no wrapping row, and its id and tag remain where
    // they were.
    if (buttons.empty()) return *this;
    // The face shares its data with *this at this point. The first change to it below therefore
    // makes a copy, and *this stays intact until the finished row is assigned to it.
    Node face = *this;
    std::optional<std::string> identity = face.data().explicitId;
    std::optional<std::string> tagged = face.data().tag;
    // Clearing happens just when there is something to clear, which spares the copy mutableData()
    // would make otherwise. The id and tag must leave the face, or the row and the face inside it
    // would both claim them.
    if (identity || tagged) {
        face.mutableData().explicitId.reset();
        face.mutableData().tag.reset();
    }
    Node actions = HStack(VerticalAlignment::center, 0, std::move(buttons));
    actions.attribute("swipe", "actions");
    // The "face" mark goes on a stack around the node, not on the node, so the node's own
    // attributes and modifiers are left alone.
    Node holder = VStack(HorizontalAlignment::leading, 0, {std::move(face)});
    holder.attribute("swipe", "face");
    Node row = HStack(VerticalAlignment::center, 0, {std::move(holder), std::move(actions)});
    row.attribute("swipe", "row");
    if (identity) row.mutableData().explicitId = identity;
    if (tagged) row.mutableData().tag = tagged;
    *this = std::move(row);
    return *this;
}

Node& Node::contextMenu(std::vector<Node> buttons) {
    // A second call replaces the menu. The place in the modifier chain is noted here as for the
    // gestures.
    auto& d = mutableData();
    d.contextMenu = std::move(buttons);
    d.gesturePlace = d.modifiers.size();
    return *this;
}
Node& Node::environment(std::function<void(EnvironmentValues&)> change) {
    mutableData().environment.push_back(std::move(change));
    return *this;
}
Node& Node::environmentObjectErased(const std::type_info& type, std::shared_ptr<void> object) {
    // The type is kept as a std::type_index because a type_info cannot be copied or used as a key.
    // The pointer has lost its static type, so whoever takes the object out must cast it back to
    // exactly the type recorded beside it.
    mutableData().environmentObjects.emplace_back(std::type_index(type), std::move(object));
    return *this;
}
Node& Node::onAppear(std::function<void()> action) {
    mutableData().onAppear.push_back(std::move(action));
    return *this;
}
Node& Node::onDisappear(std::function<void()> action) {
    mutableData().onDisappear.push_back(std::move(action));
    return *this;
}
Node& Node::onChangeErased(AnyEquatable value,
                           std::function<void(const AnyEquatable&, const AnyEquatable&)> action) {
    mutableData().changes.push_back(ChangeHook{std::move(value), std::move(action)});
    return *this;
}
// Stores how to start the work instead of starting it. The hook's `start` spawns the action on the
// executor it is given and returns a function that cancels the spawned task.
Node& Node::task(AnyEquatable id, TaskPriority priority, std::function<platform::Task<void>()> action) {
    TaskHook hook;
    hook.id = std::move(id);
    hook.priority = priority;
    hook.start = [action = std::move(action)](Executor& executor, std::shared_ptr<void> owner) -> std::function<void()> {
        // An empty action spawns nothing and returns an empty function, so the caller must check
        // the canceller before calling it.
        if (!action) return {};
        // The action is copied into the spawned closure, which leaves the hook's own copy in place
        // for another start. The owner is captured though not used, so what it points to lives as
        // long as that closure does.
        auto handle = platform::spawn(executor, [action, owner]() { return action(); });
        return [handle] { handle.cancel(); };
    };
    mutableData().tasks.push_back(std::move(hook));
    return *this;
}
Node& Node::task(std::function<platform::Task<void>()> action) {
    // The id is the constant 0, so it is equal from one render to the next and gives no reason to
    // restart the task.
    return task(AnyEquatable(0), TaskPriority::medium, std::move(action));
}
Node& Node::onKeyboard(KeyboardEvent event, std::function<void()> action) {
    mutableData().keyboard.push_back(KeyboardHook{event, std::move(action)});
    return *this;
}

Node& Node::onScrollPhaseChange(std::function<void(ScrollPhase, ScrollPhase)> action) {
    mutableData().scrollPhaseHandlers.push_back(std::move(action));
    return *this;
}
Node& Node::onScrollGeometryChange(std::function<void(const ScrollGeometry&)> action) {
    mutableData().scrollGeometryHandlers.push_back(std::move(action));
    return *this;
}

Node& Node::defaultScrollAnchor(UnitPoint anchor) {
    // Just the vertical part counts, reduced to a yes or no: y = 1 anchors at the end, while y = 0
    // or 0.5 does not. The horizontal part is ignored.
    mutableData().anchoredAtEnd = anchor.y >= 1;
    return *this;
}

Node& Node::refreshable(std::function<platform::Task<void>()> action) {
    mutableData().refreshAction = std::move(action);
    return *this;
}

// Adds a presentation, so one node can carry several, each with its own binding. The content is
// stored as a function and not built here.
Node& Node::sheet(Binding<bool> isPresented, std::function<Node()> content, std::function<void()> onDismiss) {
    Presentation p;
    p.kind = NodeKind::sheet;
    p.isPresented = std::move(isPresented);
    p.content = std::move(content);
    p.onDismiss = std::move(onDismiss);
    mutableData().presentations.push_back(std::move(p));
    return *this;
}
Node& Node::fullScreenCover(Binding<bool> isPresented, std::function<Node()> content,
                            std::function<void()> onDismiss) {
    sheet(std::move(isPresented), std::move(content), std::move(onDismiss));
    // sheet() has just appended its entry at the end, so back() is that entry and changing its
    // kind is enough. popover does the same, and confirmationDialog does it on top of alert; no
    // other presentation may be added between the two steps.
    mutableData().presentations.back().kind = NodeKind::fullScreenCover;
    return *this;
}
Node& Node::popover(Binding<bool> isPresented, std::function<Node()> content, Edge arrowEdge) {
    sheet(std::move(isPresented), std::move(content));
    auto& p = mutableData().presentations.back();
    p.kind = NodeKind::popover;
    p.arrowEdge = arrowEdge;
    return *this;
}
// Unlike a sheet, an alert takes its actions and message as ready nodes, so they are built along
// with the node that carries it, whether or not the alert is showing.
Node& Node::alert(std::string title, Binding<bool> isPresented, std::vector<Node> actions,
                  std::optional<Node> message) {
    Presentation p;
    p.kind = NodeKind::alert;
    p.title = std::move(title);
    p.isPresented = std::move(isPresented);
    p.actions = std::move(actions);
    p.message = std::move(message);
    p.titleVisibility = Visibility::visible;
    mutableData().presentations.push_back(std::move(p));
    return *this;
}
Node& Node::confirmationDialog(std::string title, Binding<bool> isPresented, Visibility titleVisibility,
                               std::vector<Node> actions, std::optional<Node> message) {
    alert(std::move(title), std::move(isPresented), std::move(actions), std::move(message));
    auto& p = mutableData().presentations.back();
    p.kind = NodeKind::confirmationDialog;
    // Replaces the visible title that alert() has set with the caller's choice.
    p.titleVisibility = titleVisibility;
    return *this;
}
Node& Node::presentationDetents(std::vector<std::string> detents) {
    mutableData().detents = std::move(detents);
    return *this;
}
Node& Node::interactiveDismissDisabled(bool disabled) {
    mutableData().interactiveDismissDisabled = disabled;
    return *this;
}
Node& Node::presentationDragIndicator(Visibility visibility) {
    mutableData().dragIndicator = visibility;
    return *this;
}
Node& Node::navigationTitle(std::string title) {
    mutableData().navigationTitle = std::move(title);
    return *this;
}
Node& Node::navigationBarHidden(bool hidden) {
    mutableData().navigationBarHidden = hidden;
    return *this;
}
Node& Node::navigationBarTitleDisplayMode(std::string mode) { return attribute("navigationBarTitleDisplayMode", std::move(mode)); }
Node& Node::toolbar(std::vector<Node> items) {
    mutableData().toolbar = std::move(items);
    return *this;
}
Node& Node::navigationDestination(std::function<Node(const std::string&)> destination) {
    // This is the same field the NavigationStack constructor with a path fills, so calling this on
    // such a stack replaces the destination given there.
    mutableData().destinationFor = std::move(destination);
    return *this;
}

// ---- constructors ------------------------------------------------------------------------------

Node EmptyView() { return node(NodeKind::empty); }
Node Group(std::vector<Node> children) { return node(NodeKind::group, std::move(children)); }
Node VStack(std::vector<Node> children) { return VStack(HorizontalAlignment::center, std::nullopt, std::move(children)); }
// An absent spacing is kept apart from a spacing of 0: the first leaves the gap open for whoever
// lays out the stack, the second asks for none.
Node VStack(HorizontalAlignment alignment, std::optional<double> spacing, std::vector<Node> children) {
    Node n = node(NodeKind::vstack, std::move(children));
    n.shared()->horizontalAlignment = alignment;
    n.shared()->spacing = spacing;
    return n;
}
Node HStack(std::vector<Node> children) { return HStack(VerticalAlignment::center, std::nullopt, std::move(children)); }
Node HStack(VerticalAlignment alignment, std::optional<double> spacing, std::vector<Node> children) {
    Node n = node(NodeKind::hstack, std::move(children));
    n.shared()->verticalAlignment = alignment;
    n.shared()->spacing = spacing;
    return n;
}
Node ZStack(std::vector<Node> children) { return ZStack(Alignment::center(), std::move(children)); }
Node ZStack(Alignment alignment, std::vector<Node> children) {
    Node n = node(NodeKind::zstack, std::move(children));
    n.shared()->alignment = alignment;
    return n;
}
Node LazyVStack(HorizontalAlignment alignment, std::optional<double> spacing, std::vector<Node> children) {
    Node n = VStack(alignment, spacing, std::move(children));
    // The node is built as a plain VStack and then relabelled, so both kinds keep alignment and
    // spacing in the same fields. LazyHStack does the same with HStack.
    n.shared()->kind = NodeKind::lazyVStack;
    return n;
}
Node LazyVStack(HorizontalAlignment alignment, std::optional<double> spacing, LazyChildren children) {
    Node n = LazyVStack(alignment, spacing, std::vector<Node>{});
    // The recipe for making children is attached just when there is something to make and both
    // functions are set; otherwise the result is an ordinary empty lazy stack. A reader that finds
    // madeChildren can thus call make and id without testing them. The node's own children list
    // stays empty in either case.
    if (children.count > 0 && children.make && children.id)
        n.shared()->madeChildren = std::make_shared<const LazyChildren>(std::move(children));
    return n;
}
Node LazyHStack(VerticalAlignment alignment, std::optional<double> spacing, std::vector<Node> children) {
    Node n = HStack(alignment, spacing, std::move(children));
    n.shared()->kind = NodeKind::lazyHStack;
    return n;
}
Node LazyHStack(VerticalAlignment alignment, std::optional<double> spacing, std::vector<Node> children,
                double leastChildWidth) {
    Node n = LazyHStack(alignment, spacing, std::move(children));
    n.shared()->leastChildWidth = leastChildWidth;
    return n;
}
Node LazyHStack(VerticalAlignment alignment, std::optional<double> spacing, LazyChildren children,
                double leastChildWidth) {
    Node n = LazyHStack(alignment, spacing, std::vector<Node>{}, leastChildWidth);
    // The same condition as for the vertical stack; the least child width is kept even when no
    // recipe is attached.
    if (children.count > 0 && children.make && children.id)
        n.shared()->madeChildren = std::make_shared<const LazyChildren>(std::move(children));
    return n;
}
Node LazyVGrid(std::vector<GridItem> columns, std::optional<double> spacing, std::vector<Node> children) {
    Node n = node(NodeKind::lazyVGrid, std::move(children));
    n.shared()->columns = std::move(columns);
    n.shared()->spacing = spacing;
    return n;
}
Node Spacer(std::optional<double> minLength) {
    Node n = node(NodeKind::spacer);
    // A spacer has no gaps of its own, so the field holds its minimum length instead; absent means
    // no minimum was given.
    n.shared()->spacing = minLength;
    return n;
}
Node Divider() { return node(NodeKind::divider); }
Node Text(std::string text) {
    Node n = node(NodeKind::text);
    n.shared()->text = std::move(text);
    return n;
}
// Decides whether a run's link may be opened: it must be http or https, name a host, and hold no
// blank or control character. A run without a link gives false.
bool TextRun::opensLink() const {
    if (!link) return false;
    const std::string_view address = *link;
    // The scheme, case aside, then a host: "javascript:", "data:", "file:" and the rest never open.
    const auto startsWithScheme = [&](std::string_view scheme) {
        // The address has to be longer than the scheme, which keeps the indexing below in range
        // and rejects a bare scheme with nothing after it.
        if (address.size() <= scheme.size()) return false;
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            char c = address[i];
            // Lowers ASCII capitals by hand, so the result does not depend on the locale. The
            // schemes passed in must be lower case.
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != scheme[i]) return false;
        }
        return true;
    };
    if (!startsWithScheme("http://") && !startsWithScheme("https://")) return false;
    // The first "//" is the scheme's, as the check above has proved it is there. The host starts
    // at index 7 for http and 8 for https. A slash at that index means an empty host, which is
    // refused.
    const std::size_t host = address.find("//") + 2;
    if (host >= address.size() || address[host] == '/') return false;
    // No blank or control character anywhere (a browser would drop or reread them).
    return std::none_of(address.begin(), address.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for 0x20
        // and below. The cast keeps letters outside ASCII from being refused as control
        // characters.
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
    });
}

Node Text(std::vector<TextRun> runs) {
    Node n = node(NodeKind::text);
    // The runs' texts are joined into the node's plain text, so code that reads just the text sees
    // the whole string: runs "Go " and "now" give "Go now". This has to happen before the runs are
    // moved away.
    for (const auto& run : runs) n.shared()->text += run.text;
    n.shared()->runs = std::move(runs);
    return n;
}
Node Label(std::string title, std::string systemImage) {
    Node n = node(NodeKind::label);
    n.shared()->text = std::move(title);
    n.shared()->systemImage = std::move(systemImage);
    return n;
}
Node Image(std::string systemName) {
    Node n = node(NodeKind::image);
    n.shared()->systemImage = std::move(systemName);
    return n;
}
Node Image(std::shared_ptr<const Bitmap> bitmap) {
    Node n = node(NodeKind::image);
    n.shared()->bitmap = std::move(bitmap);
    return n;
}
// Keeps both pictures: the bitmap, which may be null, and the awaited one. Which of them is shown
// is decided at render time.
Node Image(std::shared_ptr<const Bitmap> bitmap, std::shared_ptr<AwaitedPicture> awaited) {
    Node n = Image(std::move(bitmap));
    n.shared()->awaitedPicture = std::move(awaited);
    return n;
}
Node Button(std::string title, std::function<void()> action, ButtonRole role) {
    // The title is stored twice: as a Text child, which is what gets drawn, and as the button's
    // own text, by which the button can be found. Text(title) takes a copy, so the title is still
    // whole for the move on the next line. Toggle and NavigationLink with a title work alike.
    Node n = Button(Text(title), std::move(action), role);
    n.shared()->text = std::move(title);
    return n;
}
Node Button(Node label, std::function<void()> action, ButtonRole role) {
    Node n = node(NodeKind::button, {std::move(label)});
    n.shared()->action = std::move(action);
    n.shared()->role = role;
    return n;
}
Node Menu(Node label, std::vector<Node> items) {
    // A menu is a button with an empty action, whose items sit in the context menu field;
    // menuOnTap is what tells it from a button that merely has a context menu. Code that runs a
    // button's action has to allow for an empty one.
    Node n = Button(std::move(label), {});
    n.contextMenu(std::move(items));
    n.shared()->menuOnTap = true;
    return n;
}
namespace {
// The node's text holds the placeholder, while what the person types goes through the binding.
// Code that wants the current content must read textBinding, as Inspector::value() does.
Node field(NodeKind kind, std::string placeholder, Binding<std::string> text) {
    Node n = node(kind);
    n.shared()->text = std::move(placeholder);
    n.shared()->textBinding = std::move(text);
    return n;
}
}  // namespace
Node TextField(std::string placeholder, Binding<std::string> text) {
    return TextField(std::move(placeholder), std::move(text), Axis::horizontal);
}
Node TextField(std::string placeholder, Binding<std::string> text, Axis axis) {
    Node n = field(NodeKind::textField, std::move(placeholder), std::move(text));
    n.shared()->axis = axis;
    return n;
}
Node SecureField(std::string placeholder, Binding<std::string> text) {
    return field(NodeKind::secureField, std::move(placeholder), std::move(text));
}
Node TextEditor(Binding<std::string> text, std::string placeholder) {
    return field(NodeKind::textEditor, std::move(placeholder), std::move(text));
}
Node Toggle(std::string title, Binding<bool> isOn) {
    Node n = Toggle(Text(title), std::move(isOn));
    n.shared()->text = std::move(title);
    return n;
}
Node Toggle(Node label, Binding<bool> isOn) {
    Node n = node(NodeKind::toggle, {std::move(label)});
    n.shared()->boolBinding = std::move(isOn);
    return n;
}
Node FileImporter(Node label, std::vector<std::string> contentTypes, std::function<void(const std::string& bytes)> onPick) {
    Node n = node(NodeKind::fileImporter, {std::move(label)});
    std::string accept;
    // Joins the types with commas and puts none before the first: "image/png" and ".txt" give
    // "image/png,.txt". An empty list gives an empty string.
    for (const auto& type : contentTypes) accept += (accept.empty() ? "" : ",") + type;
    n.shared()->text = std::move(accept);
    n.shared()->fileAction = std::move(onPick);
    return n;
}
Node FileImporter(Node label, std::vector<std::string> contentTypes,
                  std::function<void(const std::string& name, const std::string& bytes)> onPick) {
    // The empty function is spelled with its full type to select the overload with one parameter.
    // The node ends up with fileAction empty and namedFileAction set, so code handling a picked
    // file has to look at both.
    Node n = FileImporter(std::move(label), std::move(contentTypes), std::function<void(const std::string&)>());
    n.shared()->namedFileAction = std::move(onPick);
    return n;
}
// The options become children, and the selection is a string that stands for an option's tag. An
// option without a tag is left out by taggedChildren().
Node Picker(std::string title, Binding<std::string> selection, std::vector<Node> options) {
    Node n = node(NodeKind::picker, std::move(options));
    n.shared()->text = std::move(title);
    n.shared()->textBinding = std::move(selection);
    return n;
}
// The limits and the step are stored as given, without a check that minimum lies below maximum; an
// absent step means none was asked for.
Node Slider(Binding<double> value, double minimum, double maximum, std::optional<double> step) {
    Node n = node(NodeKind::slider);
    n.shared()->numberBinding = std::move(value);
    n.shared()->minimum = minimum;
    n.shared()->maximum = maximum;
    n.shared()->step = step;
    return n;
}
Node ProgressView() { return node(NodeKind::progressView); }
Node ProgressView(double fraction, std::string title) {
    Node n = node(NodeKind::progressView);
    // A set fraction is what tells this form from ProgressView() without arguments, where the
    // field keeps its default. The value is not clamped here.
    n.shared()->fraction = fraction;
    n.shared()->text = std::move(title);
    return n;
}
Node ScrollView(Node content, Axis axis, bool showsIndicators) {
    Node n = node(NodeKind::scrollView, {std::move(content)});
    n.shared()->axis = axis;
    n.shared()->showsIndicators = showsIndicators;
    return n;
}
Node List(std::vector<Node> rows) { return node(NodeKind::list, std::move(rows)); }
Node Section(std::optional<Node> header, std::vector<Node> rows) {
    // The header becomes the first row and takes the tag "header", replacing a tag it had. Since
    // tag() goes through mutableData(), a node the caller still holds keeps its own tag. A header
    // and two rows give three children.
    if (header) rows.insert(rows.begin(), header->tag("header"));
    Node n = node(NodeKind::section, std::move(rows));
    n.shared()->spacing = header ? 1.0 : 0.0;   // 1: the first child is the header
    return n;
}
Node GeometryReader(std::function<Node(const GeometryProxy&)> content) {
    Node n = node(NodeKind::geometryReader);
    n.shared()->geometry = std::move(content);
    return n;
}
Node ScrollViewReader(std::function<Node(const ScrollViewProxy&)> content) {
    // Shares its kind with GeometryReader; the two differ in which function is set, so code
    // handling this kind has to test scrollReader and geometry instead of relying on the kind.
    Node n = node(NodeKind::geometryReader);
    n.shared()->scrollReader = std::move(content);
    return n;
}
namespace {
// The figures differ just in the Shape stored here. trim() later changes the same field, while
// fill and stroke are added as modifiers.
Node shapeNode(Shape shape) {
    Node n = node(NodeKind::shape);
    n.shared()->shape = shape;
    return n;
}
}  // namespace
Node Rectangle() { return shapeNode(Shape::rectangle()); }
Node RoundedRectangle(double cornerRadius, RoundedCornerStyle style) {
    return shapeNode(Shape::roundedRectangle(cornerRadius, style));
}
Node UnevenRoundedRectangle(CornerRadii radii, RoundedCornerStyle style) {
    return shapeNode(Shape::unevenRoundedRectangle(radii, style));
}
Node Capsule(RoundedCornerStyle style) { return shapeNode(Shape::capsule(style)); }
Node Circle() { return shapeNode(Shape::circle()); }
Node WebFrame(std::string url, std::string handlerName, FrameMessageHandler onMessage) {
    Node n = node(NodeKind::webFrame);
    n.shared()->text = std::move(url);
    n.shared()->frameHandler = std::move(handlerName);
    n.shared()->frameAction = std::move(onMessage);
    return n;
}
Node Ellipse() { return shapeNode(Shape::ellipse()); }
Node Fill(ShapeStyle style) {
    Node n = node(NodeKind::fill);
    n.shared()->paint = std::move(style);
    return n;
}
Node NavigationStack(Node root) { return node(NodeKind::navigationStack, {std::move(root)}); }
// With a path, the pushed levels are described by the strings in the binding, and the destination
// function turns one string into the node to show. The form without a path leaves both fields at
// their defaults.
Node NavigationStack(Binding<std::vector<std::string>> path, Node root,
                     std::function<Node(const std::string&)> destination) {
    Node n = NavigationStack(std::move(root));
    n.shared()->pathBinding = std::move(path);
    n.shared()->destinationFor = std::move(destination);
    return n;
}
Node NavigationLink(Node label, std::function<Node()> destination) {
    Node n = node(NodeKind::navigationLink, {std::move(label)});
    n.shared()->destination = std::move(destination);
    return n;
}
Node NavigationLink(Node label, std::string value) {
    Node n = node(NodeKind::navigationLink, {std::move(label)});
    // Carries a value instead of a way to build the target; `destination` stays empty, so code
    // following a link has to see which of the two is set.
    n.shared()->linkValue = std::move(value);
    return n;
}
Node NavigationLink(std::string title, std::function<Node()> destination) {
    Node n = NavigationLink(Text(title), std::move(destination));
    n.shared()->text = std::move(title);
    return n;
}
Node TabView(Binding<std::string> selection, std::vector<Node> tabs) {
    Node n = node(NodeKind::tabView, std::move(tabs));
    n.shared()->textBinding = std::move(selection);
    return n;
}
Node Chart(ChartSpec spec) {
    Node n = node(NodeKind::chart);
    // The spec is held as a shared constant, so the copies mutableData() makes of the node point
    // to the same spec instead of duplicating its data.
    n.shared()->chart = std::make_shared<const ChartSpec>(std::move(spec));
    return n;
}
// Copies of this node refer to the same View object, because copying the data copies just the
// pointer. The type name is stored as passed in, beside the view.
Node ViewNode(std::shared_ptr<View> view, std::string typeName) {
    Node n = node(NodeKind::component);
    n.shared()->view = std::move(view);
    n.shared()->viewType = std::move(typeName);
    return n;
}

}  // namespace platform::ui
