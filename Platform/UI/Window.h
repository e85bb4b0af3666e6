#pragma once
// The runtime of one window: it holds the root node, renders it into elements (making view bodies,
// keeping state per view identity, presenting sheets and alerts, keeping navigation paths), runs
// the life-cycle work of each render (onAppear, onDisappear, onChange, task(id:)) and takes events
// from the inspector or the window host (taps, typing, toggles, picks, keyboard). Renders are
// scheduled after a state write or event and run as one job; life-cycle actions run as jobs after
// the render that caused them. Owned by the app entry or a test; main executor only.
//
// A render makes again only what changed: the body of a view whose state was written, whose
// observed source published, whose setting another screen stored, or whose element took an event,
// and of the views below it whose inputs or environment differ from the last. Every other view
// keeps the elements its last body made (the same Element objects, with their keys and what
// renderers kept of them). setNeedsRender() makes every body again.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/UI/Element.h"
#include "Platform/UI/EnvironmentValues.h"
#include "Platform/UI/Node.h"

namespace platform {
class Executor;
}

namespace platform::ui {

class View;
class StateStorage;

struct WindowMetrics {
    double width = 390, height = 844;
    EdgeInsets safeAreaInsets{47, 0, 34, 0};
    // Device pixels a point, as the page showing the window reports them (its devicePixelRatio);
    // 2 until one does.
    double displayScale = 2;
};

// The size classes of a window of `metrics`: regular across from 600 points on (a tablet's width;
// a phone's is narrower), compact up and down under 500 points (a phone held sideways).
struct WindowSizeClasses {
    UserInterfaceSizeClass horizontal = UserInterfaceSizeClass::compact, vertical = UserInterfaceSizeClass::regular;
    static constexpr double regularWidth = 600, regularHeight = 500;
    static WindowSizeClasses of(const WindowMetrics& metrics);
};

class Window {
public:
    // `root` is usually view<RootView>(). Renders and life-cycle work run as jobs on `executor`
    // (default: the main executor). The first render is scheduled at once.
    explicit Window(Node root, Executor* executor = nullptr);
    // Takes every element off the screen: ends their tasks and runs their onDisappear actions at
    // once (not as jobs), before the views and their state go.
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // ---- environment the window hands its root
    void setSystemColorScheme(ColorScheme scheme);
    // The scheme in force: the tree's preferredColorScheme, else the system's.
    ColorScheme colorScheme() const;
    // Whether that is the system's (the tree prefers none of its own).
    bool followsSystemColorScheme() const { return !preferredScheme_; }
    void setScenePhase(ScenePhase phase);
    ScenePhase scenePhase() const { return scenePhase_; }
    void setAccessibilityReduceMotion(bool reduce);
    // Where openURL goes; default: the URL is only recorded (see openedURLs()).
    void setOpenURLHandler(std::function<void(const std::string&)> handler);
    const std::vector<std::string>& openedURLs() const { return openedURLs_; }
    void setMetrics(WindowMetrics metrics);
    const WindowMetrics& metrics() const { return metrics_; }
    // Whether metrics were set (the page reported its size); before, they are the defaults.
    bool metricsMeasured() const { return metricsMeasured_; }
    template <class T>
    void environmentObject(std::shared_ptr<T> object) {
        rootObjects_[std::type_index(typeid(T))] = std::static_pointer_cast<void>(std::move(object));
        setNeedsRender();
    }

    // ---- rendering
    // Schedules a render that makes every body again (something outside the views' inputs, state
    // and observed sources changed).
    void setNeedsRender();
    bool needsRender() const { return renderScheduled_; }
    // Makes the tree now and schedules the life-cycle work it caused.
    void render();
    // The render already scheduled, made now (and not again when its turn comes); nothing when none
    // is: an event is then taken on the tree the events before it left.
    void renderPending();
    std::uint64_t renderCount() const { return renderCount_; }
    const Element& root() const { return *root_; }
    const Element* element(const std::string& id) const;
    // The element whose key (Element::key) is `key`, or null.
    const Element* elementByKey(std::string_view key) const;
    // The identity path of the element named `name`, which is a key or already an identity path;
    // `name` itself when no element has that key.
    std::string identityOf(const std::string& name) const;
    // The presented layers (sheets, covers, alerts, dialogs), outermost first; the last one takes the touches.
    const std::vector<const Element*>& presentedLayers() const { return layers_; }
    // Called after each render (the window host takes its page snapshot here).
    void setRenderObserver(std::function<void()> observer) { renderObserver_ = std::move(observer); }
    Executor& executor() const { return *executor_; }

    // ---- events; each returns false when the element is gone, hidden, disabled, covered by a
    // presented layer or of a kind that does not take the event
    bool tap(const std::string& id);
    bool setText(const std::string& id, const std::string& text);
    // The member's keys in a field whose text the page had as `base` when they were typed, making
    // `text` of it. Where the window's text is no longer `base` (the app cleared or filled the field
    // in an update the page had not yet been given), the edit the keys made (the range of `base`
    // they replaced, and what they put there) goes into the window's text as it stands, and the
    // older text of the page does not come back; where it is, or where it differs only by what the
    // window made of the member's last text (cut to a limit, kept digits), `text` is taken whole.
    bool setText(const std::string& id, const std::string& text, const std::string& base);
    bool submit(const std::string& id);  // the return key in a text field
    bool setToggle(const std::string& id, bool on);
    bool select(const std::string& id, const std::string& tag);   // picker option or tab
    bool setValue(const std::string& id, double value);           // slider
    bool pickFile(const std::string& id, const std::string& bytes,
                  const std::string& name = {});                  // file importer (or inside one)
    bool dismissPresentation(const std::string& layerId);         // swipe down, tap outside
    bool navigateBack(const std::string& stackId);                // the bar's back button
    bool performAccessibilityAction(const std::string& id, const std::string& name);
    // A keyboard's step of the adjustable element `id` (one with the increment and decrement
    // actions): "increment", "decrement", "pageIncrement", "pageDecrement", "minimum" or
    // "maximum", the element's own action of that name; false for any other name or one it lacks.
    bool adjust(const std::string& id, const std::string& adjustment);
    bool performContextMenuItem(const std::string& id, const std::string& title);
    // A pointer event over the node (or inside the node) that listens with onPointer.
    bool pointer(const std::string& id, const PointerEvent& event);
    // A magnification step by `scale` over the node (or inside the node) that listens with
    // onMagnify; a scale that is not a finite number above 0 does nothing.
    bool magnify(const std::string& id, double scale);
    // A long press over the node (or inside the node) that listens with onLongPressGesture.
    bool longPress(const std::string& id);
    // A picture pasted into the field `id`, which listens with onPasteImage (not while it is
    // disabled or covered).
    bool pasteImage(const std::string& id, const std::string& bytes);
    // The page saw the node `id` (which listens with onScrollVisibilityChange) come into view or
    // leave it.
    bool visibilityChanged(const std::string& id, bool isVisible);
    // A key press for the node that named the key in onKeyPress (whether or not it takes touches;
    // not while a presented layer covers it).
    bool pressKey(const std::string& id, const std::string& key);
    // The member opened the link of the run numbered `run` in the styled text `id`: its address
    // goes where openURL goes. False when the text is gone or covered, or that run opens nothing
    // (no run of that number, no link, or an address of a scheme other than http and https).
    bool openTextLink(const std::string& id, std::size_t run);
    // The page left (false) or entered (true) the fullscreen that the node's fullscreen binding asks
    // for; writes the binding when it differs.
    bool fullscreenChanged(const std::string& id, bool isFullscreen);
    // Runs the keyboard handlers of the elements on screen; renders again only when they change state.
    void postKeyboard(KeyboardEvent event);
    // What the scroll view `id` reports while it scrolls: its phase handlers hear phase changes,
    // its geometry handlers hear geometry changes (the first report counts as a change). Renders
    // again only when the handlers change state. A view covered by a presented layer or that takes
    // no touches reports all the same (the page tells where it stands); false for a hidden one.
    bool reportScroll(const std::string& id, ScrollPhase phase, ScrollGeometry geometry);
    // The page needs the first `count` children of the lazy stack or grid `id` (Element::id) built
    // (of a column built from its end, the last `count`): it was scrolled or laid out near the end
    // of what is built (near its start). They are built in the next render (the body that made the
    // stack is made again), and a lazy stack builds no fewer while it stays on screen and holds the
    // children it built (a column built from its end keeps building from the first child it built,
    // also as children come after it or older ones go). Given fewer children than it built (a
    // filter, a search), a stack built from its start builds those it holds; grown again, it builds
    // its first count, and more as the page asks. A plain group among its children (what ForEach
    // makes) counts as its children. False when `id` is no lazy stack on screen that builds lazily,
    // or it already has that many built.
    bool lazyStackNeeds(const std::string& id, std::size_t count);
    // How many children a lazy horizontal stack builds when it first comes on screen: enough to
    // cover the window's width with children of the least size a person can tap (44 points), and
    // two more; for children known to be at least `leastChildWidth` wide (with `spacing` between
    // them), enough to cover twice the window's width, and one more. The page asks for the rest as
    // it is scrolled (lazyStackNeeds). A stack on screen when the window widens builds the wider
    // window's first count in the next render.
    std::size_t lazyStackFirstCount(double leastChildWidth = 0, double spacing = 0) const;
    // The same for a lazy vertical stack inside a vertical scroll view (`columns` 1) or a lazy grid
    // of `columns` columns: the rows that cover the window's height at the least height a person
    // can tap, and two more, of `columns` children each. Such a stack outside any vertical scroll
    // view builds every child. A column in a scroll view anchored at its bottom builds that many
    // of its last children.
    std::size_t lazyColumnFirstCount(std::size_t columns = 1) const;
    static constexpr double leastLazyChildWidth = 44;
    // A pull to refresh inside the node (or the node) that is refreshable: starts its action
    // unless that node's refresh is still running.
    bool refresh(const std::string& id);
    // Whether the refresh of the element `id` (Element::id) is running.
    bool isRefreshing(const std::string& id) const { return refreshing_.contains(id); }

    struct ScrollRequest {
        std::uint64_t sequence = 0;
        std::string targetId;   // the explicit id given to .id(...)
        std::optional<UnitPoint> anchor;
        std::optional<double> offsetY;   // to an offset of the scroll view holding the target
        // The key of the reader whose proxy asked: the target is looked for inside it (the same id
        // can stand elsewhere in the window too, on a screen under a sheet).
        std::string scope;
    };
    // Scroll requests made through ScrollViewProxy, oldest first (the last 16 are kept).
    const std::vector<ScrollRequest>& scrollRequests() const { return scrollRequests_; }

    // ---- pages embedded with WebFrame
    // A message the page relayed from the frame `id` (the envelope the frame posted, as JSON text:
    // {"handler", "id", "body"}) for its page `route` (the page that holds that frame: the answer
    // goes to it alone; empty: to every page). Reaches the frame's handler when the envelope names
    // it and carries an id of a number or a text; false otherwise, or when `id` is no frame.
    bool frameMessage(const std::string& id, const std::string& envelope, const std::string& route = {});
    struct FrameDelivery {
        std::uint64_t sequence = 0;
        std::string route;    // the page it is for; empty: every page
        std::string message;  // the answer's envelope, JSON text
    };
    // Answers still to be posted into the frame `id`, oldest first (the newest 64 are kept).
    const std::vector<FrameDelivery>& frameDeliveries(const std::string& id) const;
    // The page `route` posted the answers of the frame `id` up to `sequence`: they leave the window.
    bool frameDelivered(const std::string& id, const std::string& route, std::uint64_t sequence);
    static constexpr std::size_t keptFrameDeliveries = 64;

    // Whether an event may reach `element` now (visible, hit-testable, not covered by a layer).
    bool reachable(const Element& element) const;

private:
    struct Mount;
    struct Live;
    struct Keys;
    struct NavEntry {
        std::function<Node()> make;
        std::optional<std::string> value;
        std::uint64_t serial = 0;
    };
    struct Context;

    std::unique_ptr<Element> resolve(const std::shared_ptr<NodeData>& node, const std::string& id, Element* parent,
                                     const Context& context);
    void resolveChildren(Element& e, const Context& context);
    // A lazy stack or grid: its first children only (see lazyStackNeeds), or all of them where it
    // cannot be lazy.
    void resolveLazy(Element& e, const Context& context);
    struct LazyCursor;
    // Resolves `e`'s children into it, passing over the cursor's first `skip` and then while its
    // `budget` lasts, each one child less; a plain group among them passes over and takes as many
    // as it holds of its own.
    void resolveLazyChildren(Element& e, const Context& context, LazyCursor& cursor);
    std::size_t lazyFirstCount(const Element& e) const;
    // A scroll request for the explicit id `target`: a lazy stack holding it unbuilt builds through
    // it (a column built from its end, from it on). Asked for by a body, it also holds for the
    // stacks that render makes after it (a list shown by the very update that asks for one of its
    // rows builds through it there).
    void revealLazyChild(const std::string& target);
    void resolveNavigation(Element& e, const Context& context);
    void resolvePresentations(Element& e, const Context& context);
    void mountView(Element& e, const Context& context);
    Mount& mountFor(Element& e);
    std::unique_ptr<Element> makeBody(Element& e, Mount& mount, const std::shared_ptr<View>& view,
                                      const Context& context);
    Element* reusable(const Element& e, const Mount& mount, const Context& context) const;
    bool needsBody(const Mount& mount) const;
    void revisit(Element& e);
    bool standsAtEnd(const std::string& scrollViewId) const;
    void scheduleRender();
    // Marks the view that made `e` as changed (an event reached its element) and schedules a render.
    void invalidateOwner(const Element* e);
    void index(Element& e) const;
    void ensureIndex() const;
    void commit();
    void schedule(std::function<void()> job);
    std::function<void()> invalidator(std::shared_ptr<bool> dirty = nullptr);
    void push(const std::string& stackId, NavEntry entry);
    void popTo(const std::string& stackId, std::size_t depth);
    Element* mutableElement(const std::string& id);
    bool takesText(const Element* e) const;

    // The fields typed in last (by Element::id): the text the member's last edit gave each and what
    // the window made of it, which the next edit typed on that text is no change of the window's own.
    struct TypedText {
        std::string typed, made;
    };
    std::map<std::string, TypedText> typedTexts_;

    Node rootNode_;
    Executor* executor_;
    std::shared_ptr<Window*> alive_;
    bool renderScheduled_ = false;
    bool rendering_ = false;
    bool rebuildAll_ = true;   // the next render makes every body
    bool rebuilding_ = false;  // this render does
    std::uint64_t renderCount_ = 0;
    std::uint64_t navSerial_ = 0;

    ColorScheme systemScheme_ = ColorScheme::light;
    // A preferred scheme applies to the nearest presentation holding it: the window's, found outside
    // every presented layer, or a layer's own (by the layer's identity), which its content and the
    // layers it presents take instead of the window's. Each is found anew in every render and takes
    // effect in the next one, which a render that found a change makes at once, before anything is
    // shown (correctingSchemes_ while it runs); a layer's preference for the scheme it has anyway is
    // none (so the dark player over a dark window costs no render of its own).
    std::optional<ColorScheme> preferredScheme_;
    std::optional<ColorScheme> foundPreferredScheme_;
    std::map<std::string, ColorScheme> layerSchemes_;
    std::map<std::string, ColorScheme> foundLayerSchemes_;
    bool correctingSchemes_ = false;
    const Element* resolvingLayer_ = nullptr;  // the layer whose content is being walked
    void notePreferredScheme(const std::optional<ColorScheme>& scheme);
    ScenePhase scenePhase_ = ScenePhase::active;
    bool reduceMotion_ = false;
    std::function<void(const std::string&)> openURLHandler_;
    void openURL(const std::string& url);
    std::vector<std::string> openedURLs_;
    WindowMetrics metrics_;
    bool metricsMeasured_ = false;
    std::map<std::type_index, std::shared_ptr<void>> rootObjects_;

    std::unique_ptr<Element> root_;
    // By Element::id and Element::key of the elements in root_, made when first asked after a render.
    mutable std::unordered_map<std::string_view, Element*> index_;
    mutable std::unordered_map<std::string_view, Element*> byKey_;
    mutable bool indexed_ = false;
    std::shared_ptr<Keys> keys_;
    // While a render runs: the bodies kept from the last tree (new element, old element holding the
    // kept body) and the bodies made again in place (old element kept, its new body). Carried out
    // only when the whole render succeeded, so a body that throws leaves the last tree whole.
    std::unordered_map<Element*, Element*> reuses_;
    std::vector<const Element*> gatheredLayers_;         // presented layers, in tree order
    std::vector<std::string_view> gatheredScrollViews_;  // ids of the scroll views
    std::vector<std::string_view> gatheredLazyRows_;     // ids of the lazy stacks that build lazily
    std::vector<std::pair<Element*, std::unique_ptr<Element>>> replacements_;
    std::vector<const Element*> layers_;
    std::unordered_map<std::string, std::shared_ptr<Mount>> mounts_;
    std::map<std::string, std::unique_ptr<Live>> live_;
    std::map<std::string, std::vector<NavEntry>> navigation_;
    std::vector<Element*> hooked_;   // elements with life-cycle hooks, in tree order
    std::function<void()> renderObserver_;
    struct ScrollState {
        ScrollPhase phase = ScrollPhase::idle;
        std::optional<ScrollGeometry> geometry;
    };
    std::map<std::string, ScrollState> scrollStates_;
    // What a lazy stack or grid on screen builds: its first `count` children or, built from its
    // end, its last `count`, and then (while the page does not stand at its end) every child from
    // the first on when `fromFirst` (all were built), else from the one of the explicit id
    // `firstId` on, where that stands before (children came after the first one built, or went
    // before it). The id is that of the first child built while some before it are not. `built`:
    // how many children the last render that made the stack built.
    struct LazyRange {
        bool fromEnd = false;
        std::size_t count = 0;
        bool fromFirst = false;
        std::optional<std::string> firstId;
        std::size_t built = 0;
    };
    // The lazy stacks and grids on screen, by Element::id.
    std::unordered_map<std::string, LazyRange> lazyBuilt_;
    // The targets of the scroll requests the bodies of the render under way have made.
    std::vector<std::string> revealsInRender_;
    std::set<std::string> refreshing_;
    std::vector<ScrollRequest> scrollRequests_;
    std::uint64_t scrollSequence_ = 0;
    std::map<std::string, std::vector<FrameDelivery>> frameOutbox_;  // by Element::id of the frame
    std::uint64_t frameSequence_ = 0;
};

}  // namespace platform::ui
