#pragma once
// The data behind a Node: its kind, content, controls' bindings and actions, children, and its
// modifiers in the order they were applied. Read by the window, the renderers and the inspector;
// built through Node's calls. Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "Platform/UI/Node.h"

namespace platform {
class Executor;
}

namespace platform::ui {

enum class ModifierKind {
    padding,
    frame,
    offset,
    zIndex,
    fixedSize,
    aspectRatio,
    layoutPriority,
    background,
    backgroundShape,
    backgroundContent,
    overlay,
    clipShape,
    cornerRadius,
    opacity,
    shadow,
    scaleEffect,
    rotationEffect,
    animation,
    transition,
    blur,
    saturation,
    mask,
    fill,
    stroke,
    border,
    hidden,
    tint,
    foregroundStyle,
    preferredColorScheme,
    font,
    fontWeight,
    tracking,
    lineSpacing,
    lineLimit,
    multilineTextAlignment,
    minimumScaleFactor,
    textSelection,
    resizable,
    scaledTo,
    disabled,
    allowsHitTesting,
    contentShape,
    attribute,
    ignoresSafeArea,
    safeAreaInset,
    accessibilityLabel,
    accessibilityTraits,
    accessibilityHidden,
    accessibilityIdentifier
};
std::string_view rawValue(ModifierKind);

// One modifier. Which fields count depends on `kind` (see Node's calls).
class AwaitedPicture;

struct Modifier {
    ModifierKind kind = ModifierKind::padding;
    EdgeSet edges = EdgeSet::all();
    EdgeInsets insets;                 // padding
    double amount = 0;                 // opacity, radius, z, tracking, spacing, factor, line width, scale
    double x = 0, y = 0;               // offset, shadow offset
    FrameLimits limits;                // frame
    std::optional<ColorScheme> scheme; // preferredColorScheme
    Alignment alignment;
    ShapeStyle style;
    Shape shape;
    Font font;
    std::optional<int> count;          // lineLimit
    bool flag = true;
    std::string name, value;           // attribute, label, identifier, trait, safe-area edge
    std::shared_ptr<NodeData> content; // background/overlay/safe-area content
    Animation animation;               // animation (`flag` false: none)
    Transition transition;             // transition
    LineCap lineCap = LineCap::butt;   // stroke
};

struct ChangeHook {
    AnyEquatable value;
    std::function<void(const AnyEquatable&, const AnyEquatable&)> action;
};

// A `task(id:priority:)`: `start` begins the work on the window's executor and returns the call
// that cancels it; the work keeps `owner` (the view whose body made the node) alive until it ends.
struct TaskHook {
    AnyEquatable id;
    TaskPriority priority = TaskPriority::medium;   // recorded; the executor runs jobs in order
    std::function<std::function<void()>(Executor&, std::shared_ptr<void> owner)> start;
};

struct KeyboardHook {
    KeyboardEvent event;
    std::function<void()> action;
};

struct Presentation {
    NodeKind kind = NodeKind::sheet;   // sheet, fullScreenCover, alert, confirmationDialog, popover
    Binding<bool> isPresented;
    std::function<Node()> content;     // sheet, cover and popover
    Edge arrowEdge = Edge::top;        // popover: the edge of the popover its arrow is on
    std::function<void()> onDismiss;
    std::string title;
    Visibility titleVisibility = Visibility::automatic;
    std::vector<Node> actions;
    std::optional<Node> message;
};

struct NodeData {
    NodeKind kind = NodeKind::empty;
    std::string text;                  // text, titles, placeholder, symbol of an image
    std::vector<TextRun> runs;         // a styled text's runs (their characters joined in `text`)
    std::string systemImage;           // label and tab item symbol
    HorizontalAlignment horizontalAlignment = HorizontalAlignment::center;
    VerticalAlignment verticalAlignment = VerticalAlignment::center;
    Alignment alignment;
    std::optional<double> spacing;     // stacks, grids; Spacer min length
    double leastChildWidth = 0;        // lazy horizontal stack: its children are at least this wide
    Axis axis = Axis::vertical;
    bool showsIndicators = true;
    bool anchoredAtEnd = false;        // vertical scroll view: defaultScrollAnchor(bottom)
    std::optional<double> fraction;    // determinate progress
    double minimum = 0, maximum = 1;   // slider
    std::optional<double> step;
    ButtonRole role = ButtonRole::none;
    std::function<void()> action;      // button
    std::function<void(const std::string&)> fileAction;   // file importer (its content types in `text`)
    std::function<void(const std::string& name, const std::string& bytes)> namedFileAction;  // or this one
    Binding<std::string> textBinding;  // fields, picker selection, tab selection
    Binding<bool> boolBinding;         // toggle
    Binding<double> numberBinding;     // slider
    Binding<std::vector<std::string>> pathBinding;   // navigation stack with a path
    Shape shape;
    ShapeStyle paint;                  // Fill
    std::shared_ptr<const Bitmap> bitmap;
    std::shared_ptr<AwaitedPicture> awaitedPicture;  // image: the page asks for it at this address
    std::shared_ptr<View> view;        // component
    std::string viewType;
    std::function<Node(const GeometryProxy&)> geometry;
    std::function<Node()> destination;                      // navigation link
    std::optional<std::string> linkValue;                   // navigation link by value
    std::function<Node(const std::string&)> destinationFor; // stack with a path, navigationDestination
    std::vector<GridItem> columns;
    std::shared_ptr<const ChartSpec> chart;
    std::vector<Node> children;
    std::shared_ptr<const LazyChildren> madeChildren;  // a lazy row's children made as it builds them
    std::vector<Modifier> modifiers;

    std::optional<std::string> explicitId;
    std::optional<std::string> tag;
    std::optional<std::string> tabTitle, tabSymbol;
    std::optional<std::string> navigationTitle;
    bool navigationBarHidden = false;  // the page draws its own header: the stack shows no bar for it
    std::vector<Node> toolbar;
    std::vector<Node> contextMenu;
    bool menuOnTap = false;  // Menu(): a press opens the context menu at the control
    std::vector<std::pair<std::string, std::function<void()>>> accessibilityActions;
    std::function<void()> tapAction;
    std::function<void()> submitAction;  // text fields: the return key
    std::vector<std::function<void()>> simultaneousTaps;
    std::function<void(const PointerEvent&)> pointerAction;
    std::function<void(double)> magnifyAction;  // onMagnify()
    std::function<void()> longPressAction;  // onLongPressGesture()
    double longPressDuration = 0.5, longPressDistance = 10;
    // How many modifiers came before the node's last gesture (a tap, the pointer, a magnification,
    // a long press, a context menu): the gesture covers the box they build, as a gesture modifier
    // covers the view it is applied to (a text's padded background takes its tap, a chat bubble's
    // its hold).
    std::size_t gesturePlace = 0;
    std::shared_ptr<const std::string> downloadBytes;  // download(): a button's file
    std::string downloadName;
    std::function<platform::Task<void>()> refreshAction;  // refreshable()
    std::vector<std::string> pressKeys;  // onKeyPress
    std::function<void(const std::string&)> keyAction;
    std::optional<Binding<bool>> fullscreen;
    bool passesTouches = false;  // passesTouchesBetweenControls()
    bool hiddenUnderKeyboard = false;                          // hiddenUnderKeyboard()
    std::function<void(const std::string&)> pasteImageAction;  // onPasteImage()
    std::function<void(bool)> visibilityAction;                // onScrollVisibilityChange()

    std::vector<std::function<void(EnvironmentValues&)>> environment;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> environmentObjects;
    std::vector<std::function<void()>> onAppear, onDisappear;
    std::vector<ChangeHook> changes;
    std::vector<TaskHook> tasks;
    std::vector<KeyboardHook> keyboard;
    std::vector<std::function<void(ScrollPhase, ScrollPhase)>> scrollPhaseHandlers;
    std::vector<std::function<void(const ScrollGeometry&)>> scrollGeometryHandlers;
    std::function<Node(const ScrollViewProxy&)> scrollReader;
    std::vector<Presentation> presentations;
    std::vector<std::string> detents;
    bool interactiveDismissDisabled = false;  // a sheet's content: a press outside or Esc leaves it open
    Visibility dragIndicator = Visibility::automatic;
    Edge arrowEdge = Edge::top;  // a presented popover's layer: from its presentation
    bool pageOwned = false;  // ownedByPage()
    std::string mediaSurface;  // mediaSurface()
    std::string scrollName;    // scrollName()
    std::string followedScroll;  // followsScroll(): the scroll view's name
    double followCap = 0;        // followsScroll(): how far, in points
    std::string followCapName;   // followsScroll(): or the height of the node of this name
    std::string frameHandler;  // WebFrame: the handler's name (its address in `text`)
    FrameMessageHandler frameAction;  // WebFrame: what hears the page's messages

    // The last modifier of `kind`, or null.
    const Modifier* lastModifier(ModifierKind kind) const;
    bool hasModifier(ModifierKind kind) const { return lastModifier(kind) != nullptr; }
    // The accessibility identifier, or empty.
    std::string identifier() const;
    // The tagged children of a picker or tab view, looking through groups (ForEach).
    std::vector<std::shared_ptr<NodeData>> taggedChildren() const;
};

}  // namespace platform::ui
