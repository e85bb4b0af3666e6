#pragma once
// One node of a view tree, with its modifiers kept as data. A `Node` is a cheap handle to shared,
// copy-on-write node data: modifier calls change this handle only (a shared node is copied first),
// so a node built once can be reused. Views build nodes in `body()`; the window resolves them into
// elements. Main executor only.
//
//     VStack(HorizontalAlignment::leading, 18, {
//         Text("社区通行证").font(Font::system(34, Font::Weight::heavy)).foregroundStyle(ink),
//         Button("登录", [this] { signIn(); }).disabled(busy.get()),
//     }).padding(20);
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Platform/UI/Alignment.h"
#include "Platform/UI/Binding.h"
#include "Platform/UI/Edge.h"
#include "Platform/UI/Equatable.h"
#include "Platform/UI/Font.h"
#include "Platform/UI/Shape.h"
#include "Platform/UI/ShapeStyle.h"

namespace platform {
template <class T>
class Task;
}

namespace platform::ui {

class View;
struct NodeData;
struct Bitmap;
struct ChartSpec;
struct EnvironmentValues;

inline constexpr double infinity = std::numeric_limits<double>::infinity();

enum class NodeKind {
    empty,
    group,
    vstack,
    hstack,
    zstack,
    lazyVStack,
    lazyHStack,
    lazyVGrid,
    spacer,
    divider,
    text,
    label,
    image,
    button,
    textField,
    secureField,
    textEditor,
    toggle,
    picker,
    slider,
    progressView,
    scrollView,
    list,
    section,
    geometryReader,
    shape,
    fill,
    navigationStack,
    navigationLink,
    tabView,
    chart,
    component,
    fileImporter,
    webFrame,
    // made by the window for presented content
    sheet,
    fullScreenCover,
    alert,
    confirmationDialog,
    popover
};
std::string_view rawValue(NodeKind);

enum class ButtonRole { none, cancel, destructive };
enum class Axis { vertical, horizontal };
enum class Visibility { automatic, visible, hidden };
enum class KeyboardEvent { willShow, didShow, willHide, didHide };
enum class TaskPriority { high, userInitiated, medium, low, utility, background };
enum class TextAlignment { leading, center, trailing };
enum class ContentMode { fit, fill };
// Where a one-line text that does not fit gives up its characters for the ellipsis.
enum class TruncationMode { head, middle, tail };

// What a GeometryReader hands its content: the size offered and the safe-area insets there.
// `measured`: the size is the window's own as its page reported it, not the stand-in size a window
// has before its page is open (content that stores what it derives from the size waits for it).
struct GeometryProxy {
    double width = 0, height = 0;
    EdgeInsets safeAreaInsets;
    bool measured = false;
};

// Where a scroll view's content stands (points). `containerWidth`: the width the view is laid out
// in, as the page measured it (0 until a page has): what a view sizes its own columns by where it
// stands in a column narrower than the window (a floating panel, a split view's side).
struct ScrollGeometry {
    double contentHeight = 0, contentOffsetY = 0, containerHeight = 0, containerWidth = 0;
    bool operator==(const ScrollGeometry&) const = default;
};
enum class ScrollPhase { idle, tracking, interacting, decelerating, animating };

// Handed to a ScrollViewReader's content: asks the enclosing scroll view to bring the node with an
// explicit id into view. The request is recorded by the window (Window::scrollRequests) and carried
// out by the page.
class ScrollViewProxy {
public:
    explicit ScrollViewProxy(std::function<void(const std::string&, std::optional<UnitPoint>)> scroll,
                             std::function<void(const std::string&, double)> scrollToOffset = {})
        : scroll_(std::move(scroll)), scrollToOffset_(std::move(scrollToOffset)) {}
    void scrollTo(const std::string& id, std::optional<UnitPoint> anchor = std::nullopt) const {
        if (scroll_) scroll_(id, anchor);
    }
    // Scrolls the scroll view that holds the node with the explicit id `id` (or is it) so that its
    // content's offset from the top is `offsetY` points (as far as the content allows).
    void scrollToOffset(const std::string& id, double offsetY) const {
        if (scrollToOffset_) scrollToOffset_(id, offsetY);
    }

private:
    std::function<void(const std::string&, std::optional<UnitPoint>)> scroll_;
    std::function<void(const std::string&, double)> scrollToOffset_;
};

// A column of a LazyVGrid.
struct GridItem {
    enum class Size { fixed, flexible, adaptive };
    Size size = Size::flexible;
    double minimum = 10, maximum = infinity;   // fixed: minimum is the width
    std::optional<double> spacing;
    static GridItem fixed(double width) { return {Size::fixed, width, width, {}}; }
    static GridItem flexible(double minimum = 10, double maximum = infinity) { return {Size::flexible, minimum, maximum, {}}; }
    static GridItem adaptive(double minimum, double maximum = infinity) { return {Size::adaptive, minimum, maximum, {}}; }
};

// What a pointer did over a node that listens with onPointer. `x`, `y` are in the node's own
// points, `width` × `height` its size then. down / move / up: the main button pressed, moved while
// held, released; cancel: the page took the pointer away before the release; hover: moved with no
// button held; tap / doubleTap: a press and release that did not travel (a single tap arrives only
// once the double-tap interval has passed without a second one, so the two exclude each other; a
// mouse's double click slower than that, which the system's double-click time allowed, is a double
// tap that follows its first click's single tap).
// `windowX`, `windowY`: the same point in the window's own points, which stay the frame of
// reference of a drag that moves the node it began on. `overControl`: a hover heard by this node
// through a control that floats over it (a button of a bar over a picture), not over the node itself.
// `touch`: a finger on the screen, not the mouse (a node may take a double tap of a finger otherwise
// than a double click).
struct PointerEvent {
    enum class Phase { down, move, up, cancel, hover, tap, doubleTap };
    Phase phase = Phase::down;
    double x = 0, y = 0, width = 0, height = 0;
    double windowX = 0, windowY = 0;
    bool overControl = false;
    bool touch = false;
    bool operator==(const PointerEvent&) const = default;
};
std::string_view rawValue(PointerEvent::Phase);
std::optional<PointerEvent::Phase> pointerPhaseFromRawValue(std::string_view);

// How a change of a node's drawing moves: over `duration` seconds along the cubic Bézier timing
// curve from (0, 0) through the control points (x1, y1) and (x2, y2) to (1, 1).
struct Animation {
    double duration = 0.35;
    double x1 = 0.42, y1 = 0, x2 = 0.58, y2 = 1;  // ease in and out
    static Animation timingCurve(double x1, double y1, double x2, double y2, double duration) {
        return {duration, x1, y1, x2, y2};
    }
    static Animation linear(double duration) { return {duration, 0, 0, 1, 1}; }
    static Animation easeOut(double duration) { return {duration, 0, 0, 0.58, 1}; }
    // A spring as a curve: settles in about 1.2 `response`s, a little past its end first when the
    // damping fraction is under 1.
    static Animation spring(double response, double dampingFraction) {
        const double overshoot = dampingFraction >= 1 ? 1.0 : 1.0 + 0.5 * (1.0 - dampingFraction);
        return {response * 1.2, 0.3, overshoot, 0.5, 1};
    }
    bool operator==(const Animation&) const = default;
};

// How a node comes onto the screen and leaves it: it fades in, growing from `insertionScale` of
// its size about its centre, along `animation`; it fades out, moving by the removal offset, along
// `removal`. None: at once.
struct Transition {
    std::optional<Animation> animation;  // coming
    std::optional<Animation> removal;    // going
    double insertionScale = 1;
    double removalOffsetX = 0, removalOffsetY = 0;
    static Transition opacity(std::optional<Animation> animation) { return {animation, animation}; }
    // Comes growing from `scale` of its size, as well as fading.
    Transition scaledIn(double scale) const {
        Transition t = *this;
        t.insertionScale = scale;
        return t;
    }
    // Goes along `animation`, moving by (x, y) as it fades.
    Transition leaving(std::optional<Animation> animation, double x = 0, double y = 0) const {
        Transition t = *this;
        t.removal = animation;
        t.removalOffsetX = x;
        t.removalOffsetY = y;
        return t;
    }
    bool operator==(const Transition&) const = default;
};

// Limits of a flexible frame (the platform's frame(minWidth:idealWidth:maxWidth:...)).
struct FrameLimits {
    std::optional<double> minWidth{}, idealWidth{}, maxWidth{}, minHeight{}, idealHeight{}, maxHeight{};
    Alignment alignment{};
};

class Node {
public:
    Node();   // an empty node
    explicit Node(std::shared_ptr<NodeData> data);

    NodeKind kind() const;
    const NodeData& data() const { return *data_; }
    const std::shared_ptr<NodeData>& shared() const { return data_; }

    // Layout.
    Node& padding(double length = 16);
    Node& padding(EdgeSet edges, double length = 16);
    Node& padding(EdgeInsets insets);
    Node& frame(std::optional<double> width, std::optional<double> height = std::nullopt,
                Alignment alignment = Alignment::center());
    Node& frame(FrameLimits limits);
    Node& offset(double x, double y);
    Node& zIndex(double value);
    Node& fixedSize(bool horizontal = true, bool vertical = true);
    Node& aspectRatio(std::optional<double> ratio, ContentMode mode);
    Node& layoutPriority(double value);

    // Drawing.
    Node& background(ShapeStyle style);
    Node& background(ShapeStyle style, Shape inShape);
    Node& background(Node content, Alignment alignment = Alignment::center());
    Node& overlay(Node content, Alignment alignment = Alignment::center());
    Node& clipShape(Shape shape);
    Node& cornerRadius(double radius);
    Node& opacity(double value);
    Node& shadow(Color color, double radius, double x = 0, double y = 0);
    Node& scaleEffect(double scale);
    // Turns the drawing about its centre by `degrees`, clockwise; the layout keeps its unturned box.
    Node& rotationEffect(double degrees);
    // While the node carries an animation, the page moves a change of its rotation, scale, offset
    // or opacity from the drawn value to the new one along it (a turn of many degrees turns that
    // far); none, or without this modifier, a change shows at once. The change and the animation
    // may come in the same render.
    Node& animation(std::optional<Animation> animation);
    // How the node comes and goes: shown, it fades in from clear; removed, it fades out where it
    // stood (taking no touches meanwhile) along the transition's animation; none: at once.
    Node& transition(Transition transition);
    Node& blur(double radius);
    // 0 grey, 1 unchanged.
    Node& saturation(double amount);
    // The node shows only where `style` is opaque (a colour's or gradient's alpha), as a mask.
    Node& mask(ShapeStyle style);
    Node& fill(ShapeStyle style);                       // shapes
    Node& stroke(ShapeStyle style, double lineWidth = 1);   // shapes
    Node& stroke(ShapeStyle style, double lineWidth, LineCap lineCap);
    // A shape's outline drawn only from `from` to `to` of its length (each held to 0...1; a circle's
    // from the trailing edge, clockwise), as the ring of a countdown. The window draws a trimmed
    // stroke for circles; another shape keeps its whole outline.
    Node& trim(double from, double to);
    Node& border(ShapeStyle style, double width = 1);
    Node& hidden(bool isHidden = true);
    Node& tint(Color color);
    Node& foregroundStyle(ShapeStyle style);
    Node& preferredColorScheme(std::optional<ColorScheme> scheme);

    // Text.
    Node& font(Font font);
    Node& fontWeight(Font::Weight weight);
    Node& bold();
    Node& tracking(double points);
    Node& lineSpacing(double points);
    Node& lineLimit(std::optional<int> lines);
    // A one-line text that does not fit: tail (the default) keeps its start, head its end, middle
    // both ends with the ellipsis between them (a path). The page keeps the whole text for
    // assistive tools.
    Node& truncationMode(TruncationMode mode);
    Node& multilineTextAlignment(TextAlignment alignment);
    Node& minimumScaleFactor(double factor);
    Node& textSelectionEnabled(bool enabled = true);
    Node& resizable();                                          // images
    Node& scaledTo(ContentMode mode);                           // images: scaledToFit / scaledToFill

    // Controls and input.
    Node& disabled(bool isDisabled = true);
    Node& keyboardType(std::string type);          // "numberPad", "URL", "emailAddress", ...
    Node& textContentType(std::string type);       // "oneTimeCode", "URL", "username", "password", ...
    // Text fields: the whole text is selected when the field starts editing and at every later
    // tap into it, so what the person types replaces it.
    Node& selectsAllOnFocus(bool selects = true);
    Node& textInputAutocapitalization(std::string mode);   // "never", "sentences", ...
    Node& autocorrectionDisabled(bool value = true);
    Node& buttonStyle(std::string style);          // "plain", "borderedProminent", or an app style's name
    // Buttons: a press also hands `bytes` to the browser as a download named `fileName` (the
    // browser's own save, started by the person's click), after which the button's action runs.
    // The window keeps the bytes while the button is on screen.
    Node& download(std::shared_ptr<const std::string> bytes, std::string fileName);
    Node& pickerStyle(std::string style);
    Node& labelStyle(std::string style);
    Node& allowsHitTesting(bool enabled);
    // The page lets a press between this node's controls through to what lies below (a layer of
    // controls over a surface that takes the pointer): only its controls, fields, scroll views and
    // the nodes that take taps or the pointer are hit; the plain stacks around them are not.
    Node& passesTouchesBetweenControls(bool passes = true);
    // The page hides this node as a field takes the focus and shows it again as the focus leaves
    // the fields, in the frame of the press that moved the focus: a bar the keyboard takes the
    // place of goes as the keyboard comes, not once the window has heard of it and rendered again.
    Node& hiddenUnderKeyboard(bool hidden = true);
    Node& contentShape(Shape shape);
    Node& scrollDismissesKeyboard(std::string mode);   // "interactively", "immediately", "never"
    // Text fields: runs when the person presses the return key (never while an input method is
    // still composing; the composed text is committed first). `submitLabel` names the key:
    // "search", "go", "send", "done".
    Node& onSubmit(std::function<void()> action);
    Node& submitLabel(std::string label);
    // Text fields and editors: each change of `request` from one render to the next takes the
    // focus (and so the keyboard) away from the field, as the platform's resign of the first
    // responder does; the first value and a value that stays the same do nothing.
    Node& focusReleaseRequest(int request);
    // Text fields: the placeholder's size in points when it differs from the field's text.
    Node& placeholderFontSize(double points);
    // Text fields and editors: a picture pasted into the field while it has the focus goes to
    // `action` as the bytes of the pasted file instead of into the text (text pastes as ever).
    // Untrusted: any format, and empty when the file is larger than WindowHost::maximumFileBytes.
    Node& onPasteImage(std::function<void(const std::string& bytes)> action);
    // Texts whose foreground is a linear gradient: the gradient, closed into a loop (its last colour
    // runs back into its first), slides along its axis one whole loop every `seconds` of the wall
    // clock, in at most ten steps a second, drawn by the page alone (no render per step). Every text
    // of one gradient and period shows the same colours at the same moment. While `running` is false
    // the colours hold where they are; a member who asked for reduced motion sees the gradient still.
    Node& gradientCycle(double seconds, bool running);
    // Records a platform attribute that a screen sets but that changes nothing in either renderer,
    // so tests can still see it.
    Node& attribute(std::string name, std::string value);

    // Safe area.
    Node& ignoresSafeArea(EdgeSet edges = EdgeSet::all());
    Node& safeAreaInset(Edge edge, Node content, double spacing = 0, Alignment alignment = Alignment::center());

    // Accessibility and test identity.
    Node& accessibilityLabel(std::string label);
    Node& accessibilityAddTraits(std::string trait);   // "isSelected", "isButton", "isHeader", ...
    Node& accessibilityHidden(bool hidden = true);
    Node& accessibilityIdentifier(std::string identifier);
    Node& accessibilityAction(std::string name, std::function<void()> action);

    // The page draws this node once and then keeps it as the page's own while its identity lives:
    // later renders change neither it nor anything inside it (a media surface the page draws into,
    // a video element). Give it an explicit id when its place may change.
    Node& ownedByPage(bool owned = true);
    // A media surface of the page (owned by it): the page draws the decoded-media channel named
    // `surface` here (WindowMediaChannel.h), or plays it in a <video> element.
    Node& mediaSurface(std::string surface);

    // Identity: an explicit id makes the node's identity (and that of the state below it) follow
    // the id instead of its position; a new id is a new view.
    Node& id(std::string identity);
    Node& tag(std::string value);                   // picker options and tab items
    Node& tabItem(std::string title, std::string systemImage);

    // Gestures and menus.
    Node& onTapGesture(std::function<void()> action);
    // Runs with any tap inside this node, without taking the tap from the control it lands on.
    Node& simultaneousTapGesture(std::function<void()> action);
    // Buttons on the row's trailing edge, in order, that a horizontal drag toward the leading
    // edge reveals (the first nearest the row); a tap on one runs it and closes them, a tap elsewhere
    // or a drag back closes them. A drag past them opens them only: it runs none of them. Vertical
    // drags and the wheel still scroll what holds the row; the row's own taps and long press stay.
    // The row becomes a node of its own around this one: modifiers after this call apply to it.
    Node& swipeActions(std::vector<Node> buttons);
    Node& contextMenu(std::vector<Node> buttons);
    // Every pointer event over this node (which then takes hits): presses, drags, releases, hovering,
    // taps and double taps (see PointerEvent). Drags stay with the node until released.
    Node& onPointer(std::function<void(const PointerEvent&)> action);
    // With onPointer: a touch that pans vertically scrolls what holds the node (which hears
    // "cancel" once the page takes the pan); the node keeps its horizontal drags, presses and taps,
    // and every drag of a mouse. For a strip paged sideways inside a page that scrolls up and down.
    Node& pointerYieldsVerticalPans();
    // A magnification over this node (the platform's magnify gesture): two fingers pinching, a
    // trackpad's pinch, or the wheel turned over it (which then no longer scrolls what lies
    // around it). `action` gets each step's scale factor, above 1 to enlarge, below 1 to shrink.
    Node& onMagnify(std::function<void(double scale)> action);
    // A long press over this node: the main button held down (or a finger kept on it) for
    // `minimumDuration` seconds without travelling more than `maximumDistance` points runs
    // `action` once; the release that ends it taps nothing. A shorter press is an ordinary click
    // for the control around the node, which keeps its taps.
    Node& onLongPressGesture(double minimumDuration, double maximumDistance, std::function<void()> action);
    // Key presses while this node is on screen and no text field has the focus. `keys` are key
    // names as the page gives them ("ArrowLeft", "Escape", "f"), the space bar as "Space"; the
    // frontmost node naming a key gets it, and the page does not act on it itself.
    Node& onKeyPress(std::vector<std::string> keys, std::function<void(const std::string& key)> action);
    // Runs `action(true)` when some of this node comes into view (inside the window and every
    // scroll view around it) and `action(false)` when all of it has left; the first report comes
    // once the page shows the node. The page's report, so it may repeat a state already told.
    Node& onScrollVisibilityChange(std::function<void(bool isVisible)> action);
    // The page fills the whole screen (the browser's fullscreen) while `isFullscreen` reads true and
    // leaves it when it reads false; when the person leaves by the browser's own means (Esc), the
    // binding is written false. Entering needs a person's action shortly before (the browser's rule).
    Node& fullscreen(Binding<bool> isFullscreen);

    // Environment for the nodes below.
    template <class T>
    Node& environmentObject(std::shared_ptr<T> object) {
        return environmentObjectErased(typeid(T), std::static_pointer_cast<void>(std::move(object)));
    }
    Node& environment(std::function<void(EnvironmentValues&)> change);

    // Life cycle, run on the main executor after the render that shows or removes the node.
    Node& onAppear(std::function<void()> action);
    Node& onDisappear(std::function<void()> action);
    // Runs `action(old, new)` (or `action(new)`, or `action()`) after a render in which `value`
    // differs from the value of the previous render. Never for the value the node appears with.
    template <class T, class F>
    Node& onChange(T value, F action) {
        std::function<void(const AnyEquatable&, const AnyEquatable&)> erased;
        if constexpr (std::is_invocable_v<F, const T&, const T&>) {
            erased = [action](const AnyEquatable& o, const AnyEquatable& n) { action(*o.get<T>(), *n.get<T>()); };
        } else if constexpr (std::is_invocable_v<F, const T&>) {
            erased = [action](const AnyEquatable&, const AnyEquatable& n) { action(*n.get<T>()); };
        } else {
            erased = [action](const AnyEquatable&, const AnyEquatable&) { action(); };
        }
        return onChangeErased(AnyEquatable(std::move(value)), std::move(erased));
    }
    // Starts `action()` as a task on the window's executor after the node appears; cancels it and
    // starts it again after a render in which `id` differs from the last one; cancels it when the
    // node goes away. Define with a coroutine lambda; check platform::isCancelled() after awaits.
    Node& task(AnyEquatable id, TaskPriority priority, std::function<platform::Task<void>()> action);
    Node& task(std::function<platform::Task<void>()> action);   // no id: runs once per appearance
    // Keyboard notifications of the window.
    Node& onKeyboard(KeyboardEvent event, std::function<void()> action);
    // Scroll views: the phase and the geometry their scrolling reports (Window::reportScroll).
    Node& onScrollPhaseChange(std::function<void(ScrollPhase oldPhase, ScrollPhase newPhase)> action);
    Node& onScrollGeometryChange(std::function<void(const ScrollGeometry&)> action);
    // Names a scroll view for the nodes that follow its scrolling (followsScroll), or names a node
    // inside a follower whose height caps how far the follower goes.
    Node& scrollName(std::string name);
    // The page moves this node's drawing up with the scroll view named `scrollView` (the nearest
    // such around it) as that view scrolls: by the view's offset from its top, up to `upTo` points,
    // or up to the height of the node named `upToHeightOf` inside this one (as the page lays it
    // out). It moves at each scroll of the view, in the frame the scroll is drawn in, without
    // waiting for the window; the layout keeps the node's resting place (a view scrolled to its top).
    Node& followsScroll(std::string scrollView, double upTo);
    Node& followsScroll(std::string scrollView, std::string upToHeightOf);
    // A vertical scroll view anchored at its bottom (`UnitPoint::bottom()`; a chat's list): the
    // page shows the end of its content when the view comes, and keeps it there as the content
    // grows while the view stands at its end (a view scrolled up stays where it was). A lazy column
    // inside builds from its end: its last children (the window's height of them, as LazyVStack
    // builds its first) and the ones before as the page is scrolled up, the rows in sight staying
    // where they were. Any other anchor: the top, as without one.
    Node& defaultScrollAnchor(UnitPoint anchor);
    // Pull to refresh for the scroll views inside: a pull past the top of one (the wheel turned
    // upward, or a drag downward, while it stands at its top) starts `action()` as a task on the
    // window's executor. A pull while it runs starts nothing more; the page shows the refresh
    // indicator until it returns.
    Node& refreshable(std::function<platform::Task<void>()> action);

    // Presentation, shown while the binding reads true; closing it writes false.
    Node& sheet(Binding<bool> isPresented, std::function<Node()> content, std::function<void()> onDismiss = {});
    Node& fullScreenCover(Binding<bool> isPresented, std::function<Node()> content,
                          std::function<void()> onDismiss = {});
    // A popover beside this node, its arrow on `arrowEdge` of the popover (bottom: above the node;
    // top: below it; leading: after it; trailing: before it), on the other side when the window
    // has no room there. It stays a popover in every size class, lies wholly inside the window
    // (moved along the node, and made to scroll when taller than the window), and a press outside
    // it or Esc closes it, writing false. While it is open the rest of the window takes no touches.
    Node& popover(Binding<bool> isPresented, std::function<Node()> content, Edge arrowEdge = Edge::top);
    // Buttons of an alert or dialog close it after their action; an alert without buttons gets "OK".
    Node& alert(std::string title, Binding<bool> isPresented, std::vector<Node> actions,
                std::optional<Node> message = std::nullopt);
    Node& confirmationDialog(std::string title, Binding<bool> isPresented, Visibility titleVisibility,
                             std::vector<Node> actions, std::optional<Node> message = std::nullopt);
    Node& presentationDetents(std::vector<std::string> detents);   // "medium", "large", "height:300"
    // On a sheet's content: while true, a press outside the sheet and Esc do not close it (the
    // window's way of the platform's swipe down); its own buttons still do.
    Node& interactiveDismissDisabled(bool disabled = true);
    Node& presentationDragIndicator(Visibility visibility);

    // Navigation bar of the enclosing navigation stack.
    Node& navigationTitle(std::string title);
    // The navigation stack draws no bar while this page is its top one (the page has its own header).
    Node& navigationBarHidden(bool hidden = true);
    Node& navigationBarTitleDisplayMode(std::string mode);   // "inline", "large"
    Node& toolbar(std::vector<Node> items);                   // items at the bar's trailing end
    // Destinations for value links and path entries of the enclosing stack.
    Node& navigationDestination(std::function<Node(const std::string& value)> destination);

    // Used by the templates above; call the typed forms instead.
    Node& environmentObjectErased(const std::type_info& type, std::shared_ptr<void> object);
    Node& onChangeErased(AnyEquatable value, std::function<void(const AnyEquatable&, const AnyEquatable&)> action);

private:
    NodeData& mutableData();
    std::shared_ptr<NodeData> data_;
};

// One run of a styled text: its characters and the styles it sets over the text's own.
struct TextRun {
    std::string text{};
    std::optional<double> size{};          // points; none: the text's font size
    std::optional<Font::Weight> weight{};  // none: the text's weight
    std::optional<std::string> family{};   // a named font family; none: the text's font
    bool italic = false, underline = false, strikethrough = false;
    std::optional<Color> color{};  // none: the text's foreground
    // An address the run opens when the member taps it (or presses Enter on it), through the
    // window's openURL. Only an http or https address makes a link; any other stays plain text.
    std::optional<std::string> link{};
    bool opensLink() const;
    bool operator==(const TextRun&) const = default;
};

// How the app answers one message of a page embedded with WebFrame: once, with a result (a JSON
// text, handed to the page as the value) or, without one, a rejection with its text. Any later call
// does nothing; the answer reaches the page only while the frame is on screen.
using FrameReply = std::function<void(std::optional<std::string> resultJSON, std::string rejection)>;
// What the app hears from such a page: the message's body (a JSON text) and the way to answer it.
using FrameMessageHandler = std::function<void(const std::string& bodyJSON, FrameReply reply)>;

// ---- Node constructors -------------------------------------------------------------------------

Node EmptyView();
Node Group(std::vector<Node> children);
Node VStack(std::vector<Node> children);
Node VStack(HorizontalAlignment alignment, std::optional<double> spacing, std::vector<Node> children);
Node HStack(std::vector<Node> children);
Node HStack(VerticalAlignment alignment, std::optional<double> spacing, std::vector<Node> children);
Node ZStack(std::vector<Node> children);
Node ZStack(Alignment alignment, std::vector<Node> children);
// A column that, inside a vertical scroll view, builds only its first children (the window's height
// of them at the least height a person can tap, and two more) and the next ones as the page scrolls
// near the end of what is built; the page holds the room of the others (Window::lazyStackNeeds).
// The children of a ForEach among its children count one by one. A scroll request for the explicit
// id of a child not built yet builds through it. Outside any vertical scroll view it builds them all.
// In a scroll view anchored at its bottom (Node::defaultScrollAnchor) it builds from its end.
Node LazyVStack(HorizontalAlignment alignment, std::optional<double> spacing, std::vector<Node> children);
// The same with its children made one by one as the column builds them (see LazyChildren below).
struct LazyChildren;
Node LazyVStack(HorizontalAlignment alignment, std::optional<double> spacing, LazyChildren children);
// A row that builds only its first children (a window's width of them at the least size a person
// can tap, and two more) and the next ones as the page scrolls it near the end of what is built;
// the page holds the room of the others (Window::lazyStackNeeds). The children of a ForEach among
// its children count one by one. A scroll request for the explicit id of a child not built yet
// builds through it.
Node LazyHStack(VerticalAlignment alignment, std::optional<double> spacing, std::vector<Node> children);
// The same for children known to be at least `leastChildWidth` wide (a row of posters): it builds
// two window widths of them at first, and one more, so the page need not ask for more at once.
Node LazyHStack(VerticalAlignment alignment, std::optional<double> spacing, std::vector<Node> children,
                double leastChildWidth);
// The children of a lazy row or column made one by one as it builds them: a row of hundreds of
// posters (a list of thousands of tasks) then costs the nodes of the few built, not a node per
// poster on every body of its view. `count`
// children; the one at `index` is `make(index)`, under the explicit id `id(index)` (the stack sets
// it: what a scroll request names, and what keeps a child's state and body where it stands).
struct LazyChildren {
    std::size_t count = 0;
    std::function<Node(std::size_t index)> make;
    std::function<std::string(std::size_t index)> id;
};
Node LazyHStack(VerticalAlignment alignment, std::optional<double> spacing, LazyChildren children,
                double leastChildWidth = 0);
// A grid that builds as LazyVStack does, a row of its columns at a time (as many columns as fit
// the window's width, for an adaptive one).
Node LazyVGrid(std::vector<GridItem> columns, std::optional<double> spacing, std::vector<Node> children);
Node Spacer(std::optional<double> minLength = std::nullopt);
Node Divider();
Node Text(std::string text);
// The runs one after another in one text, each with its own styles (the text's characters are
// the runs' joined).
Node Text(std::vector<TextRun> runs);
Node Label(std::string title, std::string systemImage);
Node Image(std::string systemName);                 // a system symbol
Node Image(std::shared_ptr<const Bitmap> bitmap);   // a picture
Node Button(std::string title, std::function<void()> action, ButtonRole role = ButtonRole::none);
Node Button(Node label, std::function<void()> action, ButtonRole role = ButtonRole::none);
// A control (drawn as `label`) whose press opens its menu of `items` (buttons) beside it, as a
// context menu opens; a choice runs its button and closes the menu, so does a press outside or Esc.
Node Menu(Node label, std::vector<Node> items);
Node TextField(std::string placeholder, Binding<std::string> text);
// A field whose text wraps and grows downward (Axis::vertical): its height follows its text between
// the least and most height of a frame put first on it, and scrolls beyond. With onSubmit the
// return key submits (never while an input method composes) and Shift+Return breaks the line; a
// lone line break pasted into it is the return key too. Axis::horizontal is the one-line field.
Node TextField(std::string placeholder, Binding<std::string> text, Axis axis);
Node SecureField(std::string placeholder, Binding<std::string> text);
Node TextEditor(Binding<std::string> text, std::string placeholder = {});   // multi-line
Node Toggle(std::string title, Binding<bool> isOn);
Node Toggle(Node label, Binding<bool> isOn);
// `options` are nodes with a tag (`.tag("dark")`); the selection is the chosen tag.
Node Picker(std::string title, Binding<std::string> selection, std::vector<Node> options);
Node Slider(Binding<double> value, double minimum = 0, double maximum = 1, std::optional<double> step = std::nullopt);
// A control (drawn as `label`) with which the person chooses a file of the content types given
// ("image/png", "image/jpeg"); the chosen file's bytes go to `onPick`, on the window's executor.
// What the bytes are is not checked: the receiver treats them as untrusted. The window host takes
// files of at most WindowHost::maximumFileBytes.
Node FileImporter(Node label, std::vector<std::string> contentTypes, std::function<void(const std::string& bytes)> onPick);
// As above, with the name the browser gives the chosen file (no folder; the person's own text, so
// untrusted too: it may be empty or hold any character).
Node FileImporter(Node label, std::vector<std::string> contentTypes,
                  std::function<void(const std::string& name, const std::string& bytes)> onPick);
Node ProgressView();                                   // indeterminate spinner
Node ProgressView(double fraction, std::string title = {});
Node ScrollView(Node content, Axis axis = Axis::vertical, bool showsIndicators = true);
Node List(std::vector<Node> rows);
Node Section(std::optional<Node> header, std::vector<Node> rows);
// GeometryReader's content is offered the window's size and safe-area insets, not its own box (no layout
// pass): one in less (a sheet, a tab above its bar) measures its room (onScrollGeometryChange) instead.
Node GeometryReader(std::function<Node(const GeometryProxy&)> content);
Node ScrollViewReader(std::function<Node(const ScrollViewProxy&)> content);
Node Rectangle();
Node RoundedRectangle(double cornerRadius, RoundedCornerStyle style = RoundedCornerStyle::circular);
// Each corner with its own radius: UnevenRoundedRectangle({.topLeading = 12, .bottomLeading = 12}).
Node UnevenRoundedRectangle(CornerRadii radii, RoundedCornerStyle style = RoundedCornerStyle::circular);
Node Capsule(RoundedCornerStyle style = RoundedCornerStyle::circular);
Node Circle();
Node Ellipse();
// A colour or gradient filling all the space offered (the platform's Color and gradients as views).
Node Fill(ShapeStyle style);
Node NavigationStack(Node root);
// A stack driven by a path of values; each value's screen comes from `destination`.
Node NavigationStack(Binding<std::vector<std::string>> path, Node root,
                     std::function<Node(const std::string& value)> destination);
Node NavigationLink(Node label, std::function<Node()> destination);
Node NavigationLink(Node label, std::string value);   // pushes the value onto the stack's path
Node NavigationLink(std::string title, std::function<Node()> destination);
Node TabView(Binding<std::string> selection, std::vector<Node> tabs);   // tabs carry .tag and .tabItem
Node Chart(ChartSpec spec);
// A page of another origin inside the window, filling the space offered: `url` (http or https,
// absolute; anything else shows nothing) in a frame sandboxed to scripts and forms, without the
// window's cookies, storage or referrer (credentialless, no-referrer), that can neither open
// windows nor take the window away. The page speaks to the app only by posting to its parent
// {"handler": <name>, "id": <number or text>, "body": <any JSON>}; messages of the frame's own
// document from `url`'s origin that name `handlerName` reach `onMessage`, all others are ignored,
// and the answer goes back to that origin only as {"handler", "id", "result"} or {"handler", "id",
// "error": <text>}. The window's page must allow the frame's address (WindowHost::Options::
// frameSources). A new identity (.id) loads the page anew; the same one keeps it loaded.
Node WebFrame(std::string url, std::string handlerName, FrameMessageHandler onMessage);
// A view of the app's own type (see View.h); its state lives as long as its identity.
Node ViewNode(std::shared_ptr<View> view, std::string typeName);
// When every argument compares with ==, the view keeps a copy of them: equal arguments at the
// same identity need no new body (see View.h).
template <class V, class... Args>
Node view(Args&&... args) {
    if constexpr (sizeof...(Args) > 0 && (comparableInput<Args> && ...)) {
        auto made = std::make_shared<V>(std::as_const(args)...);
        made->recordInputs(std::forward<Args>(args)...);
        return ViewNode(std::move(made), typeid(V).name());
    } else if constexpr (sizeof...(Args) == 0) {
        auto made = std::make_shared<V>();
        made->recordInputs();
        return ViewNode(std::move(made), typeid(V).name());
    } else {
        return ViewNode(std::make_shared<V>(std::forward<Args>(args)...), typeid(V).name());
    }
}

// One node per item, each identified by `id(item)` (a string or an integer).
template <class Items, class IdOf, class Make>
Node ForEach(const Items& items, IdOf idOf, Make make) {
    std::vector<Node> children;
    for (const auto& item : items) {
        Node child = make(item);
        const auto& identity = idOf(item);
        if constexpr (std::is_arithmetic_v<std::decay_t<decltype(identity)>>) {
            child.id(std::to_string(identity));
        } else {
            child.id(std::string(identity));
        }
        children.push_back(std::move(child));
    }
    return Group(std::move(children));
}

// `node` when `condition` holds, an empty node otherwise (keeps sibling positions stable).
inline Node If(bool condition, Node node) { return condition ? std::move(node) : EmptyView(); }

}  // namespace platform::ui
