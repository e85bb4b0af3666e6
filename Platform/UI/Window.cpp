#include "Platform/UI/Window.h"

#include <cxxabi.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/PathMarks.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"

namespace platform::ui {

struct Window::Mount {
    std::string typeName;
    std::vector<std::shared_ptr<StateStorage>> storages;
    std::vector<std::shared_ptr<void>> observations;   // subscriptions of the latest body
    std::shared_ptr<View> latest;                      // the instance whose body is on screen
    Element* element = nullptr;                        // its element in the tree on screen
    std::uint64_t seen = 0;
    // Set when the identity's state is written, an observed source publishes or an element its body
    // made takes an event; cleared when the body is made.
    std::shared_ptr<bool> dirty = std::make_shared<bool>(false);
};

// The keys of the identities on screen: one per identity path, held by the elements of that
// identity and given up when the last of them goes. A key is never given to another identity.
struct Window::Keys : std::enable_shared_from_this<Window::Keys> {
    struct Token {
        std::string key, path;
        std::weak_ptr<Keys> keys;
        ~Token() {
            if (auto k = keys.lock()) {
                auto it = k->byPath.find(path);
                if (it != k->byPath.end() && it->second.expired()) k->byPath.erase(it);
            }
        }
    };
    std::unordered_map<std::string, std::weak_ptr<const Token>> byPath;
    std::uint64_t issued = 0;

    std::shared_ptr<const Token> acquire(const std::string& path) {
        auto& slot = byPath[path];
        if (auto held = slot.lock()) return held;
        auto token = std::make_shared<Token>();
        static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
        for (std::uint64_t n = issued++;; n /= 36) {
            token->key.insert(token->key.begin(), digits[n % 36]);
            if (n < 36) break;
        }
        token->path = path;
        token->keys = weak_from_this();
        slot = token;
        return token;
    }
};

struct Window::Live {
    std::shared_ptr<NodeData> node;          // latest node, for its onDisappear actions
    std::shared_ptr<View> owner;
    std::vector<AnyEquatable> changeValues;
    std::vector<AnyEquatable> taskIds;
    std::vector<std::uint64_t> taskGenerations;
    std::vector<std::function<void()>> taskCancels;
};

struct Window::Context {
    std::shared_ptr<const EnvironmentValues> env;
    std::shared_ptr<View> owner;
    bool hidden = false;
    bool hitTesting = true;
    // Inside a vertical scroll view: a lazy column here sees what the page shows of it.
    bool inVerticalScroll = false;
    // That scroll view is anchored at its bottom: a lazy column here builds from its end. The page
    // last reported it standing at (or within a row of) its end, or has not reported it yet (it
    // comes showing its end).
    bool scrollsFromEnd = false;
    bool standsAtEnd = false;
    // While a lazy stack resolves a plain group among its children: how many it passes over and
    // how many more it builds.
    LazyCursor* lazyCursor = nullptr;
};

struct Window::LazyCursor {
    std::size_t skip = 0;
    std::size_t budget = 0;
};

namespace {

// Forgets what `states` holds for the elements this render did not gather (they left the screen),
// and empties the gathered ids for the next render.
template <class Map>
void keepOnlyGathered(Map& states, std::vector<std::string_view>& gathered) {
    std::sort(gathered.begin(), gathered.end());
    for (auto it = states.begin(); it != states.end();) {
        it = std::binary_search(gathered.begin(), gathered.end(), std::string_view(it->first)) ? std::next(it)
                                                                                               : states.erase(it);
    }
    gathered.clear();
}

std::string shortTypeName(const std::string& mangled) {
    static std::map<std::string, std::string> cache;
    auto it = cache.find(mangled);
    if (it != cache.end()) return it->second;
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    auto angle = name.find('<');
    std::string head = angle == std::string::npos ? name : name.substr(0, angle);
    auto colon = head.rfind("::");
    std::string shortName = colon == std::string::npos ? head : head.substr(colon + 2);
    if (angle != std::string::npos) shortName += "<>";
    cache.emplace(mangled, shortName);
    return shortName;
}

std::string segmentKind(const NodeData& d) {
    if (d.kind == NodeKind::component) return shortTypeName(d.viewType);
    return std::string(rawValue(d.kind));
}

std::string childId(const std::string& parent, std::size_t index, const NodeData& child) {
    std::string seg = child.explicitId ? "#" + *child.explicitId : std::to_string(index);
    return parent + "/" + seg + "." + segmentKind(child);
}

// What a modifier (an overlay, a background, a safe-area inset) shows is named by the content's
// explicit id, else by its place among the node's modifiers of its kind without one: a screen adds
// other modifiers at times (a button over the page while signed in, a padding), and the content of
// the rest keeps its identity (its views' state, its controls' keys) as they come and go. Content
// added at times before others of its kind takes an explicit id for the same reason.
std::string modifierContentId(const std::string& parent, const Modifier& m, std::size_t unnamedOrdinal) {
    std::string seg = m.content->explicitId ? "#" + *m.content->explicitId : std::to_string(unnamedOrdinal);
    return parent + "/" + std::string(rawValue(m.kind)) + seg + "." + segmentKind(*m.content);
}

bool isActionable(const Element& e) {
    switch (e.kind()) {
        case NodeKind::button:
        case NodeKind::navigationLink:
        case NodeKind::toggle: return true;
        default: return static_cast<bool>(e.node->tapAction);
    }
}

bool isDescendantOrSelf(const Element* e, const Element* ancestor) {
    for (const Element* p = e; p; p = p->parent) {
        if (p == ancestor) return true;
    }
    return false;
}

// A group without modifiers (what ForEach makes): in a lazy stack its children count as the stack's.
bool lazyGroup(const NodeData& node) {
    return node.kind == NodeKind::group && node.modifiers.empty() && node.contextMenu.empty();
}

// How many children a lazy stack of `node`'s children counts.
std::size_t lazyItemCount(const NodeData& node) {
    if (node.madeChildren) return node.madeChildren->count;
    std::size_t count = 0;
    for (const auto& child : node.children) count += lazyGroup(child.data()) ? lazyItemCount(child.data()) : 1;
    return count;
}

// Where among a lazy stack's children (counted as lazyItemCount does) the one with the explicit id
// `target` stands, from `from` on; a plain group of that id stands at its first child.
std::optional<std::size_t> lazyItemIndex(const NodeData& node, const std::string& target, std::size_t& at,
                                         std::size_t from) {
    if (node.madeChildren) {
        // Made children are told by their ids alone: no node is made to look for one.
        const LazyChildren& made = *node.madeChildren;
        for (std::size_t i = from > at ? from - at : 0; i < made.count; ++i) {
            if (made.id(i) == target) return at + i;
        }
        at += made.count;
        return std::nullopt;
    }
    for (const auto& child : node.children) {
        const NodeData& d = child.data();
        if (lazyGroup(d)) {
            if (d.explicitId == target && at >= from) return at;
            if (auto found = lazyItemIndex(d, target, at, from)) return found;
            continue;
        }
        if (at >= from && d.explicitId == target) return at;
        ++at;
    }
    return std::nullopt;
}

// The child of a lazy stack's children at `index` (counted as lazyItemCount does), or null.
// Made children are no nodes until built: none is found among them.
const NodeData* lazyItemAt(const NodeData& node, std::size_t& index) {
    if (node.madeChildren) {
        index -= std::min(index, node.madeChildren->count);
        return nullptr;
    }
    for (const auto& child : node.children) {
        const NodeData& d = child.data();
        if (lazyGroup(d)) {
            if (const NodeData* found = lazyItemAt(d, index)) return found;
            continue;
        }
        if (index == 0) return &d;
        --index;
    }
    return nullptr;
}

// The columns a lazy grid may have across `width`: an adaptive column as many as fit.
std::size_t lazyGridColumns(const NodeData& grid, double width) {
    const double spacing = std::max(grid.spacing.value_or(8), 0.0);
    std::size_t columns = 0;
    for (const auto& column : grid.columns) {
        if (column.size != GridItem::Size::adaptive) {
            ++columns;
            continue;
        }
        const double each = std::max(std::isfinite(column.minimum) ? column.minimum : 0.0, 1.0) + spacing;
        columns += std::max<std::size_t>(1, static_cast<std::size_t>(std::floor((width + spacing) / each)));
    }
    return std::max<std::size_t>(columns, 1);
}

bool hasHooks(const NodeData& node) {
    return !node.onAppear.empty() || !node.onDisappear.empty() || !node.changes.empty() || !node.tasks.empty() ||
           !node.keyboard.empty();
}

// What renderers kept of `e` and of everything around it no longer holds: something below changed.
void dropRendered(Element* e) {
    for (; e; e = e->parent) e->rendered.reset();
}

}  // namespace

Window::Window(Node root, Executor* executor)
    : rootNode_(std::move(root)),
      executor_(executor ? executor : &mainExecutor()),
      alive_(std::make_shared<Window*>(this)),
      keys_(std::make_shared<Keys>()) {
    root_ = std::make_unique<Element>();
    root_->id = "r";
    root_->node = std::make_shared<NodeData>();
    setNeedsRender();
}

Window::~Window() {
    *alive_ = nullptr;
    // Every element leaves the screen with the window: its tasks end and its disappearance runs
    // now, as when a render removes it, while its view, the state it keeps and the objects of its
    // environment are all still here (a screen ends what it began there, a player its playback,
    // before whoever made the window goes on to let go of what the screen uses).
    std::vector<std::function<void()>> leaving;
    for (auto& [id, live] : live_) {
        for (auto& cancel : live->taskCancels) {
            if (cancel) cancel();
        }
        for (const auto& action : live->node->onDisappear) leaving.push_back(action);
    }
    // On the window's executor, as its life-cycle work always runs (what they start goes there).
    Job leave([&leaving] {
        for (const auto& action : leaving) {
            // A destructor cannot pass a failure on: the other elements still leave.
            try {
                action();
            } catch (...) {
            }
        }
    });
    Executor::runInPlace(*executor_, leave);
}

void Window::schedule(std::function<void()> job) { executor_->enqueue(Job(std::move(job))); }

std::function<void()> Window::invalidator(std::shared_ptr<bool> dirty) {
    std::weak_ptr<Window*> weak = alive_;
    return [weak, dirty = std::move(dirty)] {
        if (dirty) *dirty = true;
        if (auto p = weak.lock(); p && *p) (*p)->scheduleRender();
    };
}

void Window::setNeedsRender() {
    rebuildAll_ = true;
    scheduleRender();
}

void Window::invalidateOwner(const Element* e) {
    if (e && e->owner && e->owner->invalidated_) *e->owner->invalidated_ = true;
    scheduleRender();
}

void Window::scheduleRender() {
    if (renderScheduled_) return;
    renderScheduled_ = true;
    std::weak_ptr<Window*> weak = alive_;
    schedule([weak] {
        if (auto p = weak.lock(); p && *p) (*p)->renderPending();
    });
}

void Window::renderPending() {
    if (!renderScheduled_) return;
    renderScheduled_ = false;
    render();
}

void Window::setSystemColorScheme(ColorScheme scheme) {
    // A page tells the device's scheme each time its stream opens: the same again draws nothing anew.
    if (scheme == systemScheme_) return;
    systemScheme_ = scheme;
    setNeedsRender();
}

ColorScheme Window::colorScheme() const { return preferredScheme_.value_or(systemScheme_); }

void Window::notePreferredScheme(const std::optional<ColorScheme>& scheme) {
    if (!resolvingLayer_) {
        foundPreferredScheme_ = scheme;
    } else if (scheme) {
        const ColorScheme inherited = resolvingLayer_->parent ? resolvingLayer_->parent->colorScheme : colorScheme();
        if (*scheme != inherited) foundLayerSchemes_[resolvingLayer_->id] = *scheme;
    }
}

void Window::setScenePhase(ScenePhase phase) {
    scenePhase_ = phase;
    setNeedsRender();
}

void Window::setAccessibilityReduceMotion(bool reduce) {
    reduceMotion_ = reduce;
    setNeedsRender();
}

void Window::setOpenURLHandler(std::function<void(const std::string&)> handler) {
    openURLHandler_ = std::move(handler);
}

WindowSizeClasses WindowSizeClasses::of(const WindowMetrics& metrics) {
    WindowSizeClasses classes;
    classes.horizontal = metrics.width >= regularWidth ? UserInterfaceSizeClass::regular
                                                       : UserInterfaceSizeClass::compact;
    classes.vertical = metrics.height >= regularHeight ? UserInterfaceSizeClass::regular
                                                       : UserInterfaceSizeClass::compact;
    return classes;
}

void Window::setMetrics(WindowMetrics metrics) {
    metrics_ = metrics;
    metricsMeasured_ = true;
    setNeedsRender();
}

const Element* Window::element(const std::string& id) const {
    ensureIndex();
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : it->second;
}

Element* Window::mutableElement(const std::string& id) {
    ensureIndex();
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : it->second;
}

const Element* Window::elementByKey(std::string_view key) const {
    ensureIndex();
    auto it = byKey_.find(key);
    return it == byKey_.end() ? nullptr : it->second;
}

std::string Window::identityOf(const std::string& name) const {
    const Element* e = elementByKey(name);
    return e ? e->id : name;
}

// ---- rendering ---------------------------------------------------------------------------------

void Window::render() {
    if (rendering_) return;   // a body that writes state renders again afterwards, not inside itself
    rendering_ = true;
    pathMark("window: render");
    ++renderCount_;
    rebuilding_ = rebuildAll_;
    rebuildAll_ = false;
    foundPreferredScheme_.reset();
    foundLayerSchemes_.clear();
    resolvingLayer_ = nullptr;
    auto previousHooked = std::move(hooked_);
    hooked_.clear();
    reuses_.clear();
    replacements_.clear();
    gatheredLayers_.clear();
    gatheredScrollViews_.clear();
    gatheredLazyRows_.clear();
    revealsInRender_.clear();

    auto env = std::make_shared<EnvironmentValues>();
    env->colorScheme = colorScheme();
    env->scenePhase = scenePhase_;
    env->accessibilityReduceMotion = reduceMotion_;
    const WindowSizeClasses classes = WindowSizeClasses::of(metrics_);
    env->horizontalSizeClass = classes.horizontal;
    env->verticalSizeClass = classes.vertical;
    env->displayScale = metrics_.displayScale;
    env->objects = rootObjects_;
    std::weak_ptr<Window*> weak = alive_;
    env->openURL = [weak](const std::string& url) {
        auto p = weak.lock();
        if (p && *p) (*p)->openURL(url);
    };
    env->dismiss = [] {};
    Context context{env, nullptr, false, true};

    // A body that throws leaves the last complete tree in place and the window able to render again
    // (every body is made again then: those made before the throw were not shown).
    std::unique_ptr<Element> fresh;
    try {
        fresh = resolve(rootNode_.shared(), "r." + segmentKind(rootNode_.data()), nullptr, context);
    } catch (...) {
        rendering_ = false;
        rebuildAll_ = true;
        reuses_.clear();
        replacements_.clear();
        hooked_ = std::move(previousHooked);
        throw;
    }
    // The render succeeded: kept bodies move into the new tree, bodies made again in place take
    // the place of the old ones (whose elements go with the last tree).
    std::vector<std::unique_ptr<Element>> replaced;
    for (auto& [into, from] : reuses_) {
        into->children.push_back(std::move(from->children.front()));
        into->children.back()->parent = into;
    }
    for (auto& [target, body] : replacements_) {
        replaced.push_back(std::move(target->children.front()));
        target->children.front() = std::move(body);
    }
    reuses_.clear();
    replacements_.clear();
    auto previous = std::move(root_);
    root_ = std::move(fresh);
    index_.clear();
    byKey_.clear();
    indexed_ = false;
    layers_ = std::move(gatheredLayers_);
    gatheredLayers_.clear();
    keepOnlyGathered(scrollStates_, gatheredScrollViews_);
    // A lazy stack that left the screen starts again from its first children when it comes back.
    keepOnlyGathered(lazyBuilt_, gatheredLazyRows_);
    // Answers for a frame that left the screen have nobody to reach.
    for (auto it = frameOutbox_.begin(); it != frameOutbox_.end();) {
        const Element* frame = element(it->first);
        it = frame && frame->kind() == NodeKind::webFrame ? std::next(it) : frameOutbox_.erase(it);
    }
    commit();

    for (auto it = mounts_.begin(); it != mounts_.end();) {
        it = it->second->seen == renderCount_ ? std::next(it) : mounts_.erase(it);
    }
    rendering_ = false;
    if (foundPreferredScheme_ != preferredScheme_ || foundLayerSchemes_ != layerSchemes_) {
        preferredScheme_ = foundPreferredScheme_;
        layerSchemes_ = foundLayerSchemes_;
        rebuildAll_ = true;
        if (!correctingSchemes_) {
            // This tree was drawn in the schemes the last render found: a layer that has just come
            // to prefer its own (the dark player over the light app) or a window whose preference
            // changed would show the other scheme for as long as the next render waits on the
            // executor (a white flash on a busy phone). The tree is made again now, and only that
            // one is shown.
            correctingSchemes_ = true;
            try {
                render();
            } catch (...) {
                correctingSchemes_ = false;
                if (renderObserver_) renderObserver_();  // the first tree stays on: the page is given it
                throw;
            }
            correctingSchemes_ = false;
            replaced.clear();
            previous.reset();
            pathMark("window: render done");
            return;
        }
        // A preference that changes again with the scheme it brought is followed a render later.
        scheduleRender();
    }
    if (renderObserver_) renderObserver_();
    replaced.clear();
    previous.reset();
    pathMark("window: render done");
}

std::unique_ptr<Element> Window::resolve(const std::shared_ptr<NodeData>& node, const std::string& id, Element* parent,
                                         const Context& in) {
    auto e = std::make_unique<Element>();
    e->id = id;
    // A group or view without modifiers draws no box of its own: the page never names it.
    const bool boxless = (node->kind == NodeKind::group || node->kind == NodeKind::component ||
                          node->kind == NodeKind::empty) &&
                         node->modifiers.empty() && node->contextMenu.empty();
    if (!boxless) {
        auto key = keys_->acquire(id);
        e->key = key->key;
        e->keyHold = std::move(key);
    }
    e->node = node;
    e->parent = parent;
    if (node->kind == NodeKind::scrollView) gatheredScrollViews_.push_back(e->id);
    Context c = in;
    LazyCursor* const lazyCursor = std::exchange(c.lazyCursor, nullptr);

    bool disables = false;
    for (const auto& m : node->modifiers) {
        if (m.kind == ModifierKind::disabled && m.flag) disables = true;
        if (m.kind == ModifierKind::hidden && m.flag) c.hidden = true;
        if (m.kind == ModifierKind::allowsHitTesting && !m.flag) c.hitTesting = false;
        if (m.kind == ModifierKind::preferredColorScheme) notePreferredScheme(m.scheme);
    }
    if (disables || !node->environment.empty() || !node->environmentObjects.empty()) {
        auto env = std::make_shared<EnvironmentValues>(*c.env);
        for (const auto& [type, object] : node->environmentObjects) env->objects[type] = object;
        for (const auto& change : node->environment) change(*env);
        if (disables) env->isEnabled = false;
        c.env = std::move(env);
    }
    e->owner = c.owner;
    e->colorScheme = c.env->colorScheme;
    e->enabled = c.env->isEnabled;
    e->hidden = c.hidden;
    e->hitTesting = c.hitTesting;
    e->inVerticalScroll = c.inVerticalScroll;
    e->scrollsFromEnd = c.scrollsFromEnd;

    e->modifierContent.resize(node->modifiers.size());
    for (std::size_t i = 0; i < node->modifiers.size(); ++i) {
        const Modifier& m = node->modifiers[i];
        if (!m.content) continue;
        std::size_t ordinal = 0;
        if (!m.content->explicitId) {
            for (std::size_t j = 0; j < i; ++j) {
                const Modifier& before = node->modifiers[j];
                ordinal += before.kind == m.kind && before.content && !before.content->explicitId;
            }
        }
        e->modifierContent[i] = resolve(m.content, modifierContentId(id, m, ordinal), e.get(), c);
    }
    for (std::size_t i = 0; i < node->toolbar.size(); ++i) {
        e->toolbar.push_back(resolve(node->toolbar[i].shared(), childId(id + "/t", i, node->toolbar[i].data()),
                                     e.get(), c));
    }
    for (std::size_t i = 0; i < node->contextMenu.size(); ++i) {
        e->contextMenu.push_back(resolve(node->contextMenu[i].shared(),
                                         childId(id + "/c", i, node->contextMenu[i].data()), e.get(), c));
    }

    if (node->kind == NodeKind::scrollView) {
        if (node->axis == Axis::vertical) c.inVerticalScroll = true;
        c.scrollsFromEnd = node->axis == Axis::vertical && node->anchoredAtEnd;
        c.standsAtEnd = c.scrollsFromEnd && standsAtEnd(e->id);
    }
    switch (node->kind) {
        case NodeKind::component: mountView(*e, c); break;
        case NodeKind::navigationStack: resolveNavigation(*e, c); break;
        case NodeKind::tabView: {
            std::string selected = node->textBinding.get();
            auto tabs = node->taggedChildren();
            std::shared_ptr<NodeData> chosen;
            for (const auto& tab : tabs) {
                if (*tab->tag == selected) chosen = tab;
            }
            if (!chosen && !tabs.empty()) chosen = tabs.front();
            if (chosen) {
                e->children.push_back(
                    resolve(chosen, id + "/tab:" + chosen->tag.value_or("") + "." + segmentKind(*chosen), e.get(), c));
            }
            break;
        }
        case NodeKind::geometryReader: {
            GeometryProxy proxy{metrics_.width, metrics_.height, metrics_.safeAreaInsets, metricsMeasured_};
            std::weak_ptr<Window*> weakWindow = alive_;
            auto request = [weakWindow, scope = e->key](ScrollRequest made) {
                auto p = weakWindow.lock();
                if (!p || !*p) return;
                Window& w = **p;
                made.sequence = ++w.scrollSequence_;
                made.scope = scope;
                w.revealLazyChild(made.targetId);
                w.scrollRequests_.push_back(std::move(made));
                if (w.scrollRequests_.size() > 16) w.scrollRequests_.erase(w.scrollRequests_.begin());
                w.scheduleRender();  // the request is drawn on its own; no body changes
            };
            ScrollViewProxy scroller(
                [request](const std::string& target, std::optional<UnitPoint> anchor) {
                    request(ScrollRequest{0, target, anchor, std::nullopt, {}});
                },
                [request](const std::string& target, double offsetY) {
                    request(ScrollRequest{
                        0, target, std::nullopt, std::isfinite(offsetY) ? std::max(offsetY, 0.0) : 0.0, {}});
                });
            Node content = node->geometry        ? node->geometry(proxy)
                           : node->scrollReader ? node->scrollReader(scroller)
                                                : EmptyView();
            e->children.push_back(resolve(content.shared(), id + "/g." + segmentKind(content.data()), e.get(), c));
            break;
        }
        case NodeKind::lazyHStack:
        case NodeKind::lazyVStack:
        case NodeKind::lazyVGrid: resolveLazy(*e, c); break;
        case NodeKind::group:
            if (lazyCursor) resolveLazyChildren(*e, c, *lazyCursor);
            else resolveChildren(*e, c);
            break;
        default: resolveChildren(*e, c); break;
    }

    if (hasHooks(*node)) hooked_.push_back(e.get());
    if (!node->presentations.empty()) resolvePresentations(*e, c);
    e->watched = node->kind == NodeKind::component || node->kind == NodeKind::scrollView || e->lazy ||
                 hasHooks(*node) || !e->presented.empty() || node->hasModifier(ModifierKind::preferredColorScheme);
    auto watchedBelow = [](const std::vector<std::unique_ptr<Element>>& list) {
        return std::any_of(list.begin(), list.end(), [](const auto& x) { return x && x->watched; });
    };
    e->watched = e->watched || watchedBelow(e->children) || watchedBelow(e->modifierContent) ||
                 watchedBelow(e->toolbar) || watchedBelow(e->contextMenu);
    return e;
}

// Whether the scroll view `id`, anchored at its bottom, stands at (or within a row of) its end as
// the page last reported it, or has not been reported yet (it comes showing its end).
bool Window::standsAtEnd(const std::string& id) const {
    const auto state = scrollStates_.find(id);
    if (state == scrollStates_.end() || !state->second.geometry) return true;
    const ScrollGeometry& g = *state->second.geometry;
    return g.contentHeight - g.contentOffsetY - g.containerHeight <= leastLazyChildWidth;
}

void Window::resolveChildren(Element& e, const Context& c) {
    if (e.node->madeChildren) {
        LazyCursor all{0, e.node->madeChildren->count};
        resolveLazyChildren(e, c, all);
        return;
    }
    const auto& children = e.node->children;
    e.children.reserve(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
        e.children.push_back(resolve(children[i].shared(), childId(e.id, i, children[i].data()), &e, c));
    }
}

std::size_t Window::lazyStackFirstCount(double leastChildWidth, double spacing) const {
    const double width = std::min(std::isfinite(metrics_.width) && metrics_.width > 0 ? metrics_.width : 390, 100000.0);
    // Known children: the page asks for more while what is built ends within a view's width past
    // what it shows, so two widths' worth are built.
    if (std::isfinite(leastChildWidth) && std::isfinite(spacing) && leastChildWidth > leastLazyChildWidth)
        return static_cast<std::size_t>(std::ceil(2 * width / (leastChildWidth + std::max(spacing, 0.0)))) + 1;
    return static_cast<std::size_t>(std::ceil(width / leastLazyChildWidth)) + 2;
}

std::size_t Window::lazyColumnFirstCount(std::size_t columns) const {
    const double height = std::min(std::isfinite(metrics_.height) && metrics_.height > 0 ? metrics_.height : 844,
                                   100000.0);
    return (static_cast<std::size_t>(std::ceil(height / leastLazyChildWidth)) + 2) * std::max<std::size_t>(columns, 1);
}

std::size_t Window::lazyFirstCount(const Element& e) const {
    const NodeData& d = *e.node;
    switch (d.kind) {
        case NodeKind::lazyHStack: return lazyStackFirstCount(d.leastChildWidth, d.spacing.value_or(0));
        case NodeKind::lazyVGrid: {
            const double width = std::isfinite(metrics_.width) && metrics_.width > 0 ? metrics_.width : 390;
            return lazyColumnFirstCount(lazyGridColumns(d, std::min(width, 100000.0)));
        }
        default: return lazyColumnFirstCount();
    }
}

// A lazy stack builds its first children only, as many as the page has needed so far (or the
// first count): a row of hundreds of posters or a list of a thousand tasks costs the few a person
// can see, plus a margin the page keeps ahead of its scrolling. The children it builds keep their
// places and identities (a plain group among them is built as far as the count reaches, under the
// identity it always has). The first count follows the window's size: a stack made while the
// window had the stand-in size (or a smaller page's) builds the larger window's first children as
// soon as it is made for it, so the first body a larger page shows holds them. A column outside
// any vertical scroll view builds every child: nothing tells it how far the page shows it.
//
// A column in a scroll view anchored at its bottom (a chat's list, opened at its newest message)
// builds the same from its end: the last children, and the ones before as the page is scrolled
// up. A child coming after the last (a new message) is built beside those; the first child built
// stays the first while children come after it or older ones before it go, so what the member
// reads is never taken down under them. While the page stands at the view's end, though, the
// built children slide along with the children coming after the last: the member sees the
// newest, the ones given up lie more than a screen above, and a room open for hours does not
// come to build every message it got. Its children's children build from their start again.
void Window::resolveLazy(Element& e, const Context& c) {
    if (e.kind() != NodeKind::lazyHStack && !c.inVerticalScroll) {
        resolveChildren(e, c);
        return;
    }
    gatheredLazyRows_.push_back(e.id);
    const std::size_t first = lazyFirstCount(e);
    const bool fromEnd = c.scrollsFromEnd && e.kind() == NodeKind::lazyVStack;
    const std::size_t total = lazyItemCount(*e.node);
    auto [it, made] = lazyBuilt_.try_emplace(e.id);
    LazyRange& range = it->second;
    if (made || range.fromEnd != fromEnd) range = LazyRange{fromEnd, first, false, std::nullopt};
    // Children the stack no longer holds cannot be where the page stands: given fewer than it built
    // (a filter leaving a few tasks of a thousand), it keeps what it holds, and the children that
    // come back later are built from its first count on as the page asks for them. Kept instead,
    // each filter cleared built again every row the list had once been scrolled through, for a
    // page standing at the list's top. A column built from its end keeps what it built: the
    // member's reading place stands on it.
    if (!fromEnd && total < range.built) range.count = total;
    range.count = std::max(range.count, first);
    // A row asked for by a body before this stack was made (its scroll view shown by this very
    // render) is built in it, as revealLazyChild builds one of a stack already on screen.
    if (!fromEnd) {
        for (const auto& target : revealsInRender_) {
            std::size_t at = 0;
            if (const auto found = lazyItemIndex(*e.node, target, at, range.count))
                range.count = std::max(range.count, *found + first);
        }
    }
    LazyCursor cursor{0, range.count};
    if (fromEnd) {
        std::size_t from = total - std::min(total, range.count);
        if (!c.standsAtEnd) {
            std::size_t at = 0;
            if (range.fromFirst) from = 0;
            else if (range.firstId) {
                if (const auto found = lazyItemIndex(*e.node, *range.firstId, at, 0)) from = std::min(from, *found);
            }
        }
        cursor = LazyCursor{from, total - from};
        range.count = std::max(range.count, total - from);
        range.fromFirst = from == 0;
        range.firstId.reset();
        std::size_t at = from;
        if (from > 0 && e.node->madeChildren) range.firstId = e.node->madeChildren->id(from);
        else if (const NodeData* firstBuilt = from > 0 ? lazyItemAt(*e.node, at) : nullptr)
            range.firstId = firstBuilt->explicitId;
    }
    const std::size_t budget = cursor.budget;
    Context inner = c;
    inner.scrollsFromEnd = inner.standsAtEnd = false;
    resolveLazyChildren(e, inner, cursor);
    e.lazy = true;
    e.lazyFromEnd = fromEnd;
    e.lazyBuilt = budget - cursor.budget;
    e.lazyTotal = total;
    range.built = e.lazyBuilt;
}

void Window::resolveLazyChildren(Element& e, const Context& c, LazyCursor& cursor) {
    if (const auto made = e.node->madeChildren) {
        // Each child is made as it is built, under the id the stack gives it.
        std::size_t i = std::min(cursor.skip, made->count);
        cursor.skip -= i;
        for (; i < made->count && cursor.budget > 0; ++i, --cursor.budget) {
            Node child = made->make(i);
            child.id(made->id(i));
            e.children.push_back(resolve(child.shared(), childId(e.id, i, child.data()), &e, c));
        }
        return;
    }
    const auto& children = e.node->children;
    Context group = c;
    group.lazyCursor = &cursor;
    for (std::size_t i = 0; i < children.size() && cursor.budget > 0; ++i) {
        const NodeData& child = children[i].data();
        const bool nested = lazyGroup(child);
        if (cursor.skip > 0) {
            const std::size_t count = nested ? lazyItemCount(child) : 1;
            if (cursor.skip >= count) {
                cursor.skip -= count;
                continue;
            }
        }
        if (!nested) --cursor.budget;
        e.children.push_back(resolve(children[i].shared(), childId(e.id, i, child), &e, nested ? group : c));
    }
}

bool Window::lazyStackNeeds(const std::string& id, std::size_t count) {
    Element* e = mutableElement(id);
    if (!e || !e->lazy) return false;
    count = std::min(count, e->lazyTotal);
    if (count <= e->lazyBuilt) return false;
    LazyRange& range = lazyBuilt_[e->id];
    range.count = std::max(range.count, count);
    invalidateOwner(e);
    return true;
}

void Window::revealLazyChild(const std::string& target) {
    if (rendering_) revealsInRender_.push_back(target);
    for (auto& [id, range] : lazyBuilt_) {
        Element* e = mutableElement(id);
        if (!e || !e->lazy) continue;
        std::size_t at = 0;
        if (e->lazyFromEnd) {
            // Built from the end: the target and a screen's children before it (scrolled to its
            // trailing edge, those come into view), through to the end.
            const std::size_t from = e->lazyTotal - e->lazyBuilt;
            const auto found = lazyItemIndex(*e->node, target, at, 0);
            if (!found || *found >= from) continue;
            range.count = std::max(range.count, e->lazyTotal - (*found - std::min(*found, lazyFirstCount(*e))));
            invalidateOwner(e);
            continue;
        }
        const auto found = lazyItemIndex(*e->node, target, at, e->lazyBuilt);
        if (!found) continue;
        // Scrolled to the leading edge, the children after it come into view too.
        range.count = std::max(range.count, *found + lazyFirstCount(*e));
        invalidateOwner(e);
    }
}

// The mount of the view identity `e` stands for, the view of `e` taking over its state; a new
// mount when the identity is new or now holds a view of another type.
Window::Mount& Window::mountFor(Element& e) {
    const auto& view = e.node->view;
    auto it = mounts_.find(e.id);
    if (it != mounts_.end() && it->second->typeName == e.node->viewType) {
        Mount& mount = *it->second;
        view->mount_ = it->second;
        if (mount.latest == view) return mount;
        for (std::size_t i = 0; i < view->slots_.size(); ++i) {
            if (i < mount.storages.size()) {
                view->slots_[i]->adopt(mount.storages[i]);
            } else {
                auto storage = view->slots_[i]->storage();
                storage->invalidate = invalidator(mount.dirty);
                mount.storages.push_back(std::move(storage));
            }
        }
        return mount;
    }
    auto fresh = std::make_shared<Mount>();
    fresh->typeName = e.node->viewType;
    for (StateSlot* slot : view->slots_) {
        auto storage = slot->storage();
        storage->invalidate = invalidator(fresh->dirty);
        fresh->storages.push_back(std::move(storage));
    }
    Mount& mount = *fresh;
    view->mount_ = fresh;
    mounts_[e.id] = std::move(fresh);
    return mount;
}

bool Window::needsBody(const Mount& mount) const {
    if (rebuilding_ || *mount.dirty || !mount.latest || mount.seen == renderCount_) return true;
    for (const StateSlot* slot : mount.latest->slots_) {
        if (slot->changedElsewhere()) return true;
    }
    return false;
}

// The element of the last tree whose body the view identity `e` may keep: the same type with
// equal inputs, in an equal environment and place (hidden, hit testing), nothing it holds or
// observes changed. Null when the body must be made.
Element* Window::reusable(const Element& e, const Mount& mount, const Context& c) const {
    if (needsBody(mount)) return nullptr;
    const View& previous = *mount.latest;
    if (e.node->view.get() != &previous && !e.node->view->sameInputs(previous)) return nullptr;
    if (!previous.environment_ || !previous.environment_->sameValues(*c.env)) return nullptr;
    Element* old = mount.element;
    if (!old || old->id != e.id || old->kind() != NodeKind::component || old->children.size() != 1 ||
        !old->children.front())
        return nullptr;
    if (old->hidden != c.hidden || old->hitTesting != c.hitTesting) return nullptr;
    return old;
}

void Window::mountView(Element& e, const Context& c) {
    const auto& view = e.node->view;
    if (!view) return;
    auto it = mounts_.find(e.id);
    if (it != mounts_.end() && it->second->typeName == e.node->viewType) {
        Mount& mount = *it->second;
        if (Element* old = reusable(e, mount, c)) {
            // Equal inputs, nothing changed: the last body stays, with the views below it that need
            // no body either.
            mount.seen = renderCount_;
            mount.element = &e;
            view->mount_ = it->second;
            reuses_.emplace(&e, old);
            revisit(*old->children.front());
            return;
        }
    }
    Mount& mount = mountFor(e);
    mount.element = &e;
    e.children.push_back(makeBody(e, mount, view, c));
}

// Makes the body of `view` (the identity of `e`) and resolves it below `e`.
std::unique_ptr<Element> Window::makeBody(Element& e, Mount& mount, const std::shared_ptr<View>& view,
                                          const Context& c) {
    mount.seen = renderCount_;
    mount.latest = view;
    *mount.dirty = false;
    view->invalidated_ = mount.dirty;
    view->environment_ = c.env;
    view->observations_.clear();
    Node body = view->body();
    // New subscriptions are made before the old ones end, so no publish between them is missed;
    // what a source sends while being subscribed (its current value) is not a change.
    std::vector<std::shared_ptr<void>> subscriptions;
    auto subscribing = std::make_shared<bool>(true);
    auto invalidate = invalidator(mount.dirty);
    auto changed = [subscribing, invalidate] {
        if (!*subscribing) invalidate();
    };
    for (auto& subscribe : view->observations_) subscriptions.push_back(subscribe(changed));
    *subscribing = false;
    mount.observations = std::move(subscriptions);
    view->observations_.clear();
    Context inner = c;
    inner.owner = view;
    auto resolved = resolve(body.shared(), e.id + "/b." + segmentKind(body.data()), &e, inner);
    // What the body's closures read as its tree is resolved (the pages its navigation destination
    // makes) is read by the body: a change of it makes the body again, as one the body read itself.
    if (!view->observations_.empty()) {
        *subscribing = true;
        for (auto& subscribe : view->observations_) mount.observations.push_back(subscribe(changed));
        *subscribing = false;
        view->observations_.clear();
    }
    return resolved;
}

// Walks a kept body as resolve() would have made it: its hooks, the mounts it holds and the
// window's preferred scheme count as seen; a view below that needs its body makes it again in
// place (carried out when the render succeeds).
void Window::revisit(Element& e) {
    if (!e.watched) return;  // nothing below needs anything
    if (e.kind() == NodeKind::scrollView) gatheredScrollViews_.push_back(e.id);
    if (e.lazy) gatheredLazyRows_.push_back(e.id);
    for (const auto& m : e.node->modifiers) {
        if (m.kind == ModifierKind::preferredColorScheme) notePreferredScheme(m.scheme);
    }
    for (auto& m : e.modifierContent) {
        if (m) revisit(*m);
    }
    for (auto& item : e.toolbar) revisit(*item);
    for (auto& item : e.contextMenu) revisit(*item);
    if (e.kind() == NodeKind::component && e.node->view) {
        // The element is the one its mount knows (it was on screen): no need to look the identity up.
        auto held = std::static_pointer_cast<Mount>(e.node->view->mount_.lock());
        Mount* mount = held && held->element == &e && held->typeName == e.node->viewType ? held.get() : nullptr;
        if (!mount) {
            auto it = mounts_.find(e.id);
            if (it != mounts_.end() && it->second->typeName == e.node->viewType) mount = it->second.get();
        }
        if (mount && !needsBody(*mount) && e.children.size() == 1 && e.children.front()) {
            mount->seen = renderCount_;
            mount->element = &e;
            revisit(*e.children.front());
        } else if (e.children.size() == 1 && e.children.front()) {
            // The instance whose body is on screen (or the one its parent made, for a new mount)
            // makes it again, in the environment and place it was made in.
            std::shared_ptr<View> view = mount && mount->latest ? mount->latest : e.node->view;
            Mount& target = mount ? *mount : mountFor(e);
            target.element = &e;
            auto env = view->environment_ ? view->environment_ : std::make_shared<EnvironmentValues>();
            Context c{std::move(env), e.owner, e.hidden, e.hitTesting};
            // Its lazy stacks build as they did: only what the page needs (in the scroll view around
            // it, which another body made), from its end in one anchored at its bottom. Taken for a
            // stack outside any scroll view, one built for thousands of rows built every row, and
            // the next render from above dropped them all again.
            c.inVerticalScroll = e.inVerticalScroll;
            c.scrollsFromEnd = e.scrollsFromEnd;
            if (c.scrollsFromEnd) {
                const Element* around = e.parent;
                while (around && around->kind() != NodeKind::scrollView) around = around->parent;
                c.standsAtEnd = !around || standsAtEnd(around->id);
            }
            replacements_.emplace_back(&e, makeBody(e, target, view, c));
            dropRendered(&e);
        }
    } else {
        for (auto& child : e.children) {
            if (child) revisit(*child);
        }
    }
    if (hasHooks(*e.node)) hooked_.push_back(&e);
    for (auto& layer : e.presented) {
        gatheredLayers_.push_back(layer.get());
        const Element* outer = std::exchange(resolvingLayer_, layer.get());
        revisit(*layer);
        resolvingLayer_ = outer;
    }
}

void Window::resolveNavigation(Element& e, const Context& c) {
    const NodeData& stack = *e.node;
    if (stack.children.empty()) return;
    std::vector<NavEntry> entries;
    if (stack.pathBinding.valid()) {
        for (const auto& value : stack.pathBinding.get()) entries.push_back(NavEntry{{}, value, 0});
    } else {
        entries = navigation_[e.id];
    }
    Context c0 = c;
    c0.hidden = c.hidden || !entries.empty();
    const Node& rootContent = stack.children.front();
    e.children.push_back(resolve(rootContent.shared(), e.id + "/L0." + segmentKind(rootContent.data()), &e, c0));

    std::function<Node(const std::string&)> destination = stack.destinationFor;
    if (!destination) {
        std::vector<const Element*> pending{e.children.front().get()};
        while (!pending.empty() && !destination) {
            const Element* p = pending.back();
            pending.pop_back();
            if (p->node->destinationFor) destination = p->node->destinationFor;
            for (const auto& child : p->children) {
                if (child) pending.push_back(child.get());
            }
            // A kept body joins the new tree only when the render succeeds: look into it there.
            if (auto kept = reuses_.find(const_cast<Element*>(p)); kept != reuses_.end()) {
                pending.push_back(kept->second->children.front().get());
            }
        }
    }
    std::weak_ptr<Window*> weak = alive_;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        Node content = entry.make ? entry.make()
                                  : destination ? destination(*entry.value)
                                                : Text("No destination for " + entry.value.value_or(""));
        auto env = std::make_shared<EnvironmentValues>(*c.env);
        std::string stackId = e.id;
        env->dismiss = [weak, stackId, i] {
            if (auto p = weak.lock(); p && *p) (*p)->popTo(stackId, i);
        };
        Context ci{std::move(env), c.owner, c.hidden || i + 1 < entries.size(), c.hitTesting};
        std::string seg = entry.make ? "s" + std::to_string(entry.serial)
                                     : "v" + std::to_string(i) + ":" + entry.value.value_or("");
        e.children.push_back(resolve(content.shared(), e.id + "/L" + seg + "." + segmentKind(content.data()), &e, ci));
    }
}

void Window::resolvePresentations(Element& e, const Context& c) {
    std::weak_ptr<Window*> weak = alive_;
    const auto& presentations = e.node->presentations;
    for (std::size_t i = 0; i < presentations.size(); ++i) {
        const Presentation& p = presentations[i];
        if (!p.isPresented.get()) continue;
        std::shared_ptr<bool> presenterChanged = e.owner ? e.owner->invalidated_ : nullptr;
        auto close = [binding = p.isPresented, onDismiss = p.onDismiss, weak, presenterChanged] {
            binding.set(false);
            if (onDismiss) onDismiss();
            if (presenterChanged) *presenterChanged = true;
            if (auto w = weak.lock(); w && *w) (*w)->scheduleRender();
        };
        auto layerNode = std::make_shared<NodeData>();
        layerNode->kind = p.kind;
        layerNode->text = p.title;
        layerNode->action = close;
        layerNode->dragIndicator = p.titleVisibility == Visibility::hidden ? Visibility::hidden : Visibility::visible;
        layerNode->arrowEdge = p.arrowEdge;
        auto layer = std::make_unique<Element>();
        layer->id = e.id + "/p" + std::to_string(i) + "." + std::string(rawValue(p.kind));
        auto key = keys_->acquire(layer->id);
        layer->key = key->key;
        layer->keyHold = std::move(key);
        layer->node = layerNode;
        layer->parent = &e;
        auto env = std::make_shared<EnvironmentValues>(*c.env);
        env->dismiss = close;
        env->isEnabled = true;
        if (p.kind == NodeKind::sheet && env->horizontalSizeClass == UserInterfaceSizeClass::regular)
            env->horizontalSizeClass = UserInterfaceSizeClass::compact;
        if (auto own = layerSchemes_.find(layer->id); own != layerSchemes_.end()) env->colorScheme = own->second;
        Context lc{std::move(env), c.owner, false, true};
        layer->colorScheme = lc.env->colorScheme;
        gatheredLayers_.push_back(layer.get());  // before the layers it presents itself

        if (p.kind == NodeKind::sheet || p.kind == NodeKind::fullScreenCover || p.kind == NodeKind::popover) {
            Node content = p.content ? p.content() : EmptyView();
            layerNode->children.push_back(content);
        } else {
            if (p.message) layerNode->children.push_back(Node(*p.message).tag("message"));
            std::vector<Node> actions = p.actions;
            if (actions.empty() && p.kind == NodeKind::alert) actions.push_back(Button("OK", {}, ButtonRole::cancel));
            for (const auto& action : actions) {
                auto wrapped = std::make_shared<NodeData>(action.data());
                auto original = wrapped->action;
                wrapped->action = [original, close] {
                    if (original) original();
                    close();
                };
                layerNode->children.push_back(Node(wrapped));
            }
        }
        const Element* outer = std::exchange(resolvingLayer_, layer.get());
        resolveChildren(*layer, lc);
        resolvingLayer_ = outer;
        layer->watched = true;
        e.presented.push_back(std::move(layer));
    }
}

void Window::index(Element& e) const {
    index_[e.id] = &e;
    if (!e.key.empty()) byKey_[e.key] = &e;
    for (auto& m : e.modifierContent) {
        if (m) index(*m);
    }
    for (auto& child : e.children) {
        if (child) index(*child);
    }
    for (auto& item : e.toolbar) index(*item);
    for (auto& item : e.contextMenu) index(*item);
    for (auto& layer : e.presented) index(*layer);
}

void Window::ensureIndex() const {
    if (indexed_ || !root_) return;
    index_.clear();
    byKey_.clear();
    index(*root_);
    indexed_ = true;
}

void Window::commit() {
    std::vector<std::function<void()>> jobs;
    std::unordered_set<std::string_view> now;
    now.reserve(hooked_.size());
    for (Element* e : hooked_) now.insert(e->id);

    for (auto it = live_.begin(); it != live_.end();) {
        if (now.count(it->first)) {
            ++it;
            continue;
        }
        for (auto& cancel : it->second->taskCancels) {
            if (cancel) cancel();
        }
        for (const auto& action : it->second->node->onDisappear) {
            jobs.push_back([action, owner = it->second->owner] { action(); });
        }
        it = live_.erase(it);
    }

    std::weak_ptr<Window*> weak = alive_;
    auto startTask = [&](const std::string& id, Live& live, std::size_t i, const TaskHook& hook) {
        if (i < live.taskCancels.size() && live.taskCancels[i]) {
            live.taskCancels[i]();
            live.taskCancels[i] = nullptr;
        }
        if (live.taskIds.size() <= i) {
            live.taskIds.resize(i + 1);
            live.taskGenerations.resize(i + 1, 0);
            live.taskCancels.resize(i + 1);
        }
        live.taskIds[i] = hook.id;
        std::uint64_t generation = ++live.taskGenerations[i];
        jobs.push_back([weak, id, i, generation, start = hook.start, owner = live.owner] {
            auto p = weak.lock();
            if (!p || !*p || !start) return;
            auto it = (*p)->live_.find(id);
            if (it == (*p)->live_.end() || it->second->taskGenerations[i] != generation) return;
            auto cancel = start(*(*p)->executor_, owner);
            // start() may have rendered or ended the identity; look again before keeping the handle
            it = (*p)->live_.find(id);
            if (it == (*p)->live_.end() || it->second->taskGenerations[i] != generation) {
                if (cancel) cancel();
                return;
            }
            it->second->taskCancels[i] = std::move(cancel);
        });
    };

    for (Element* e : hooked_) {
        const NodeData& node = *e->node;
        auto [it, appeared] = live_.try_emplace(e->id);
        if (appeared) it->second = std::make_unique<Live>();
        it->second->owner = e->owner;
        if (appeared) {
            Live& live = *it->second;
            for (const auto& action : node.onAppear) jobs.push_back([action, owner = e->owner] { action(); });
            for (const auto& change : node.changes) live.changeValues.push_back(change.value);
            for (std::size_t i = 0; i < node.tasks.size(); ++i) startTask(e->id, live, i, node.tasks[i]);
        } else {
            Live& live = *it->second;
            for (std::size_t i = 0; i < node.changes.size(); ++i) {
                const auto& change = node.changes[i];
                if (i >= live.changeValues.size()) {
                    live.changeValues.push_back(change.value);
                    continue;
                }
                if (!(live.changeValues[i] == change.value)) {
                    jobs.push_back([action = change.action, old = live.changeValues[i], value = change.value,
                                    owner = e->owner] {
                        action(old, value);
                    });
                    live.changeValues[i] = change.value;
                }
            }
            for (std::size_t i = 0; i < node.tasks.size(); ++i) {
                if (i >= live.taskIds.size() || !(live.taskIds[i] == node.tasks[i].id)) {
                    startTask(e->id, live, i, node.tasks[i]);
                }
            }
            for (std::size_t i = node.tasks.size(); i < live.taskCancels.size(); ++i) {
                if (live.taskCancels[i]) live.taskCancels[i]();
                live.taskCancels[i] = nullptr;
            }
        }
        it->second->node = e->node;
    }
    for (auto& job : jobs) schedule(std::move(job));
}

// ---- navigation --------------------------------------------------------------------------------

void Window::push(const std::string& stackId, NavEntry entry) {
    Element* stack = mutableElement(stackId);
    if (!stack) return;
    if (stack->node->pathBinding.valid() && entry.value) {
        auto path = stack->node->pathBinding.get();
        path.push_back(*entry.value);
        stack->node->pathBinding.set(std::move(path));
    } else {
        entry.serial = ++navSerial_;
        navigation_[stackId].push_back(std::move(entry));
    }
    invalidateOwner(stack);
}

void Window::popTo(const std::string& stackId, std::size_t depth) {
    Element* stack = mutableElement(stackId);
    if (stack && stack->node->pathBinding.valid()) {
        auto path = stack->node->pathBinding.get();
        if (path.size() > depth) path.resize(depth);
        stack->node->pathBinding.set(std::move(path));
    } else {
        auto& entries = navigation_[stackId];
        if (entries.size() > depth) entries.resize(depth);
    }
    if (stack) invalidateOwner(stack);
    else setNeedsRender();
}

// ---- events ------------------------------------------------------------------------------------

bool Window::reachable(const Element& element) const {
    if (element.hidden) return false;
    for (const Element* p = &element; p; p = p->parent) {
        if (!p->hitTesting) return false;
    }
    if (!layers_.empty() && !isDescendantOrSelf(&element, layers_.back())) return false;
    return true;
}

bool Window::tap(const std::string& id) {
    Element* e = mutableElement(id);
    if (!e || !reachable(*e)) return false;
    e = &e->shownBody();
    Element* target = nullptr;
    for (Element* p = e; p; p = p->parent) {
        if (isActionable(*p)) {
            target = p;
            break;
        }
    }
    if (!target || !target->enabled) return false;
    std::vector<std::function<void()>> simultaneous;
    std::vector<const Element*> reached{target};  // whose views made what the tap ran
    for (Element* p = e; p; p = p->parent) {
        for (const auto& s : p->node->simultaneousTaps) simultaneous.push_back(s);
        if (!p->node->simultaneousTaps.empty()) reached.push_back(p);
    }
    auto node = target->node;   // keeps the actions alive whatever they change
    switch (node->kind) {
        case NodeKind::button:
            if (node->action) node->action();
            break;
        case NodeKind::navigationLink: {
            const Element* stack = target->parent;
            while (stack && stack->kind() != NodeKind::navigationStack) stack = stack->parent;
            if (stack) push(stack->id, NavEntry{node->destination, node->linkValue, 0});
            break;
        }
        case NodeKind::toggle: node->boolBinding.set(!node->boolBinding.get()); break;
        default:
            if (node->tapAction) node->tapAction();
            break;
    }
    for (const auto& s : simultaneous) s();
    for (const Element* p : reached) invalidateOwner(p);
    return true;
}

namespace {

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where two texts differ: the length of what they begin with alike and of what they end with alike
// after it, both on whole UTF-8 characters.
struct Difference {
    std::size_t head = 0, tail = 0;
};
Difference differenceOf(std::string_view a, std::string_view b) {
    Difference d;
    const std::size_t shorter = std::min(a.size(), b.size());
    while (d.head < shorter && a[d.head] == b[d.head]) ++d.head;
    while (d.head > 0 &&
           ((d.head < a.size() && continuationByte(a[d.head])) || (d.head < b.size() && continuationByte(b[d.head]))))
        --d.head;
    while (d.tail < shorter - d.head && a[a.size() - 1 - d.tail] == b[b.size() - 1 - d.tail]) ++d.tail;
    while (d.tail > 0 && continuationByte(a[a.size() - d.tail])) --d.tail;
    return d;
}

// The member's edit of `base` that made `edited`, made on `current` instead. The window replaced a
// range of `base` with a text of its own: a place before that range is the same place in `current`,
// one after it is moved by what the window's text gained or lost, and one inside it keeps its offset
// (at most the end of what the window put there: a caret after a sent draft stands at the start of
// the emptied field). Where the window only put text in at the place the keys' range starts, what
// they put there goes after the window's; where their range ends there, the window's text stays.
std::string rebasedEdit(std::string_view base, std::string_view edited, std::string_view current) {
    const Difference keys = differenceOf(base, edited);
    const Difference window = differenceOf(base, current);
    const std::size_t windowFrom = window.head, windowTo = base.size() - window.tail;
    const std::size_t windowEnd = current.size() - window.tail;  // the end of the window's text in `current`
    const auto place = [&](std::size_t at, bool end) {
        if (end ? at <= windowFrom : at < windowFrom) return at;
        if (at >= windowTo) return at - windowTo + windowEnd;
        std::size_t moved = std::min(at, windowEnd);
        while (moved > 0 && moved < current.size() && continuationByte(current[moved])) --moved;
        return moved;
    };
    const std::size_t from = place(keys.head, false);
    const std::size_t to = std::max(from, place(base.size() - keys.tail, true));
    std::string out(current.substr(0, from));
    out += edited.substr(keys.head, edited.size() - keys.tail - keys.head);
    out += current.substr(to);
    return out;
}

}  // namespace

bool Window::takesText(const Element* e) const {
    if (!e || !reachable(*e) || !e->enabled) return false;
    auto k = e->kind();
    return k == NodeKind::textField || k == NodeKind::secureField || k == NodeKind::textEditor;
}

bool Window::setText(const std::string& id, const std::string& text) {
    Element* e = mutableElement(id);
    if (!takesText(e)) return false;
    typedTexts_.erase(e->id);
    auto node = e->node;
    node->textBinding.set(text);
    invalidateOwner(e);
    return true;
}

bool Window::setText(const std::string& id, const std::string& text, const std::string& base) {
    Element* e = mutableElement(id);
    if (!takesText(e)) return false;
    auto node = e->node;
    const std::string current = node->textBinding.get();
    auto last = typedTexts_.find(e->id);
    const bool answersTheLastEdit = last != typedTexts_.end() && last->second.typed == base &&
                                    last->second.made == current;
    if (current == base || answersTheLastEdit) {
        node->textBinding.set(text);
        // A few fields at a time: the one typed in, and those just left with their text on its way.
        if (last == typedTexts_.end() && typedTexts_.size() >= 8) typedTexts_.erase(typedTexts_.begin());
        typedTexts_[e->id] = TypedText{text, node->textBinding.get()};
    } else {
        node->textBinding.set(rebasedEdit(base, text, current));
        // The page's field holds `text` until it is given the window's: its next edit is typed on
        // that text, and goes into the window's the same way.
        typedTexts_.erase(e->id);
    }
    invalidateOwner(e);
    return true;
}

bool Window::submit(const std::string& id) {
    Element* e = mutableElement(id);
    if (!e || !reachable(*e) || !e->enabled) return false;
    if (e->kind() != NodeKind::textField && e->kind() != NodeKind::secureField) return false;
    auto node = e->node;
    if (!node->submitAction) return false;
    node->submitAction();
    invalidateOwner(e);
    return true;
}

bool Window::setToggle(const std::string& id, bool on) {
    Element* e = mutableElement(id);
    while (e && e->kind() != NodeKind::toggle) e = e->parent;
    if (!e || !reachable(*e) || !e->enabled) return false;
    auto node = e->node;
    node->boolBinding.set(on);
    invalidateOwner(e);
    return true;
}

bool Window::select(const std::string& id, const std::string& tag) {
    Element* e = mutableElement(id);
    if (!e || !reachable(*e) || !e->enabled) return false;
    if (e->kind() != NodeKind::picker && e->kind() != NodeKind::tabView) return false;
    auto node = e->node;
    auto options = node->taggedChildren();
    bool known = std::any_of(options.begin(), options.end(), [&](const auto& option) { return option->tag == tag; });
    if (!known) return false;
    node->textBinding.set(tag);
    invalidateOwner(e);
    return true;
}

bool Window::setValue(const std::string& id, double value) {
    // No slider stands at NaN or an infinity (std::clamp passes NaN through to the binding).
    if (!std::isfinite(value)) return false;
    Element* e = mutableElement(id);
    if (!e || !reachable(*e) || !e->enabled || e->kind() != NodeKind::slider) return false;
    auto node = e->node;
    double v = std::clamp(value, node->minimum, node->maximum);
    if (node->step && *node->step > 0) {
        v = node->minimum + std::round((v - node->minimum) / *node->step) * *node->step;
        v = std::clamp(v, node->minimum, node->maximum);
    }
    node->numberBinding.set(v);
    invalidateOwner(e);
    return true;
}

bool Window::pickFile(const std::string& id, const std::string& bytes, const std::string& name) {
    Element* e = mutableElement(id);
    while (e && e->kind() != NodeKind::fileImporter) e = e->parent;
    if (!e || !reachable(*e) || !e->enabled) return false;
    auto node = e->node;
    if (node->namedFileAction) node->namedFileAction(name, bytes);
    else if (node->fileAction) node->fileAction(bytes);
    invalidateOwner(e);
    return true;
}

bool Window::dismissPresentation(const std::string& layerId) {
    Element* e = mutableElement(layerId);
    if (!e) return false;
    if (e->kind() != NodeKind::sheet && e->kind() != NodeKind::confirmationDialog && e->kind() != NodeKind::popover)
        return false;
    if (!layers_.empty() && layers_.back() != e) return false;
    if (e->kind() == NodeKind::sheet && e->dismissHeld()) return false;  // its content holds it open
    auto node = e->node;
    if (node->action) node->action();
    return true;
}

bool Window::navigateBack(const std::string& stackId) {
    Element* e = mutableElement(stackId);
    if (!e || e->kind() != NodeKind::navigationStack || e->children.size() < 2) return false;
    if (!layers_.empty() && !isDescendantOrSelf(e, layers_.back())) return false;
    popTo(stackId, e->children.size() - 2);
    return true;
}

bool Window::performAccessibilityAction(const std::string& id, const std::string& name) {
    Element* e = mutableElement(id);
    if (!e || !reachable(*e)) return false;
    for (Element* p = e; p; p = p->parent) {
        auto node = p->node;
        for (const auto& [actionName, action] : node->accessibilityActions) {
            if (actionName == name) {
                if (action) action();
                invalidateOwner(p);
                return true;
            }
        }
    }
    return false;
}

bool Window::adjust(const std::string& id, const std::string& adjustment) {
    static constexpr std::string_view adjustments[] = {"increment",     "decrement", "pageIncrement",
                                                       "pageDecrement", "minimum",   "maximum"};
    if (std::find(std::begin(adjustments), std::end(adjustments), adjustment) == std::end(adjustments)) return false;
    Element* e = mutableElement(id);
    if (!e || !reachable(*e) || !e->enabled) return false;
    auto node = e->node;  // keeps the actions alive whatever the action changes
    auto has = [&](std::string_view name) {
        return std::any_of(node->accessibilityActions.begin(), node->accessibilityActions.end(),
                           [&](const auto& action) { return action.first == name; });
    };
    if (!has("increment") || !has("decrement")) return false;
    for (const auto& [name, action] : node->accessibilityActions) {
        if (name != adjustment) continue;
        if (action) action();
        invalidateOwner(e);
        return true;
    }
    return false;
}

bool Window::pointer(const std::string& id, const PointerEvent& event) {
    Element* e = mutableElement(id);
    while (e && !e->node->pointerAction) e = e->parent;
    if (!e || !reachable(*e) || !e->enabled) return false;
    auto node = e->node;
    node->pointerAction(event);
    invalidateOwner(e);
    return true;
}

bool Window::magnify(const std::string& id, double scale) {
    if (!std::isfinite(scale) || scale <= 0) return false;
    Element* e = mutableElement(id);
    while (e && !e->node->magnifyAction) e = e->parent;
    if (!e || !reachable(*e) || !e->enabled) return false;
    auto node = e->node;
    node->magnifyAction(scale);
    invalidateOwner(e);
    return true;
}

bool Window::longPress(const std::string& id) {
    Element* e = mutableElement(id);
    while (e && !e->node->longPressAction) e = e->parent;
    if (!e || !reachable(*e) || !e->enabled) return false;
    auto node = e->node;  // keeps the action alive whatever it changes
    node->longPressAction();
    invalidateOwner(e);
    return true;
}

bool Window::pasteImage(const std::string& id, const std::string& bytes) {
    Element* e = mutableElement(id);
    if (!e || !e->node->pasteImageAction || !reachable(*e) || !e->enabled) return false;
    auto node = e->node;  // keeps the action alive whatever it changes
    node->pasteImageAction(bytes);
    invalidateOwner(e);
    return true;
}

bool Window::visibilityChanged(const std::string& id, bool isVisible) {
    Element* e = mutableElement(id);
    if (!e || !e->node->visibilityAction) return false;
    auto node = e->node;
    node->visibilityAction(isVisible);
    return true;
}

bool Window::frameMessage(const std::string& id, const std::string& envelope, const std::string& route) {
    Element* e = mutableElement(id);
    if (!e || e->kind() != NodeKind::webFrame || !e->node->frameAction) return false;
    auto parsed = platform::parseJSON(envelope);
    if (!parsed || !parsed->is_object()) return false;
    const auto handler = parsed->find("handler");
    const auto messageId = parsed->find("id");
    if (handler == parsed->end() || !handler->is_string() || handler->get<std::string>() != e->node->frameHandler)
        return false;
    if (messageId == parsed->end() || !(messageId->is_number() || messageId->is_string())) return false;
    const auto body = parsed->find("body");
    const std::string bodyJSON = body == parsed->end() ? "null" : body->dump();
    auto node = e->node;  // keeps the handler alive whatever it changes
    std::weak_ptr<Window*> weak = alive_;
    auto answered = std::make_shared<bool>(false);
    FrameReply reply = [weak, answered, id, route, handler = node->frameHandler,
                        messageId = *messageId](std::optional<std::string> resultJSON, std::string rejection) {
        if (*answered) return;
        *answered = true;
        auto p = weak.lock();
        if (!p || !*p) return;
        Window& w = **p;
        const Element* frame = w.element(id);
        if (!frame || frame->kind() != NodeKind::webFrame) return;
        platform::JSON answer = {{"handler", handler}, {"id", messageId}};
        std::optional<platform::JSON> result = resultJSON ? platform::parseJSON(*resultJSON) : std::nullopt;
        if (result) {
            answer["result"] = std::move(*result);
        } else {
            answer["error"] = resultJSON ? std::string("the app's answer is not JSON") : std::move(rejection);
        }
        auto& queue = w.frameOutbox_[id];
        queue.push_back(
            {++w.frameSequence_, route, answer.dump(-1, ' ', false, platform::JSON::error_handler_t::replace)});
        if (queue.size() > keptFrameDeliveries) queue.erase(queue.begin());
        w.scheduleRender();
    };
    node->frameAction(bodyJSON, std::move(reply));
    return true;
}

const std::vector<Window::FrameDelivery>& Window::frameDeliveries(const std::string& id) const {
    static const std::vector<FrameDelivery> none;
    auto it = frameOutbox_.find(id);
    return it == frameOutbox_.end() ? none : it->second;
}

bool Window::frameDelivered(const std::string& id, const std::string& route, std::uint64_t sequence) {
    auto it = frameOutbox_.find(id);
    if (it == frameOutbox_.end()) return false;
    const auto before = it->second.size();
    std::erase_if(it->second, [&](const FrameDelivery& d) { return d.route == route && d.sequence <= sequence; });
    if (it->second.size() == before) return false;
    if (it->second.empty()) frameOutbox_.erase(it);
    scheduleRender();
    return true;
}

bool Window::pressKey(const std::string& id, const std::string& key) {
    Element* e = mutableElement(id);
    // Keys do not follow hit testing (an untouchable node may take them); a presented layer over the
    // node takes them from it.
    if (!e || !e->node->keyAction || e->hidden) return false;
    if (!layers_.empty() && !isDescendantOrSelf(e, layers_.back())) return false;
    auto node = e->node;
    if (std::find(node->pressKeys.begin(), node->pressKeys.end(), key) == node->pressKeys.end()) return false;
    node->keyAction(key);
    invalidateOwner(e);
    return true;
}

void Window::openURL(const std::string& url) {
    openedURLs_.push_back(url);
    if (openURLHandler_) openURLHandler_(url);
}

bool Window::openTextLink(const std::string& id, std::size_t run) {
    const Element* e = mutableElement(id);
    if (!e || !reachable(*e) || e->kind() != NodeKind::text) return false;
    const auto node = e->node;  // keeps the runs alive whatever the handler changes
    if (run >= node->runs.size() || !node->runs[run].opensLink()) return false;
    openURL(*node->runs[run].link);
    return true;
}

bool Window::fullscreenChanged(const std::string& id, bool isFullscreen) {
    Element* e = mutableElement(id);
    if (!e || !e->node->fullscreen) return false;
    auto node = e->node;
    if (node->fullscreen->get() != isFullscreen) node->fullscreen->set(isFullscreen);
    invalidateOwner(e);
    return true;
}

bool Window::performContextMenuItem(const std::string& id, const std::string& title) {
    Element* e = mutableElement(id);
    if (!e || !reachable(*e)) return false;
    for (Element* p = e; p; p = p->parent) {
        for (const auto& item : p->contextMenu) {
            if (item->kind() == NodeKind::button && item->node->text == title && item->enabled) {
                auto node = item->node;
                if (node->action) node->action();
                invalidateOwner(item.get());
                return true;
            }
        }
    }
    return false;
}

bool Window::reportScroll(const std::string& id, ScrollPhase phase, ScrollGeometry geometry) {
    Element* e = mutableElement(id);
    while (e && e->kind() != NodeKind::scrollView) e = e->parent;
    // Where a view stands is no input: a view under a presented layer (a film's player over the
    // page it was opened from) still stands on the page, and a scroll that ends as the layer comes
    // rests there. Its rest dropped, the window would keep an older place and phase for it by
    // whether the rest came before the layer or after (a page opened next standing the list
    // elsewhere than it was left, the view still counted as moving). A view the window does not
    // show (a lower navigation level, a hidden one) has no place on screen to tell.
    if (!e || e->hidden) return false;
    auto node = e->node;
    ScrollState& state = scrollStates_[e->id];
    // A scroll that starts moving reports its phase before the positions it moves through; one
    // that comes to rest reports where it rests before its idle phase.
    auto reportGeometry = [&] {
        if (state.geometry && *state.geometry == geometry) return;
        state.geometry = geometry;
        for (const auto& handler : node->scrollGeometryHandlers) handler(geometry);
    };
    auto reportPhase = [&] {
        if (state.phase == phase) return;
        ScrollPhase old = state.phase;
        state.phase = phase;
        for (const auto& handler : node->scrollPhaseHandlers) handler(old, phase);
    };
    if (phase == ScrollPhase::idle) {
        reportGeometry();
        reportPhase();
    } else {
        reportPhase();
        reportGeometry();
    }
    // Handlers that change state schedule a render through it; the report itself shows nothing.
    return true;
}

bool Window::refresh(const std::string& id) {
    Element* e = mutableElement(id);
    while (e && !e->node->refreshAction) e = e->parent;
    if (!e || !reachable(*e) || !e->enabled) return false;
    const std::string owner = e->id;
    if (!refreshing_.insert(owner).second) return false;
    auto action = e->node->refreshAction;
    invalidateOwner(e);
    std::weak_ptr<Window*> weak = alive_;
    platform::spawn(*executor_,
                    [](std::weak_ptr<Window*> alive, std::function<Task<void>()> run, std::string key) -> Task<void> {
                        try {
                            co_await run();
                        } catch (...) {
                            // The action reports its own failures; the indicator goes all the same.
                        }
                        auto p = alive.lock();
                        if (!p || !*p) co_return;
                        Window& window = **p;
                        window.refreshing_.erase(key);
                        if (Element* still = window.mutableElement(key)) window.invalidateOwner(still);
                    }(weak, std::move(action), owner));
    return true;
}

void Window::postKeyboard(KeyboardEvent event) {
    std::vector<std::function<void()>> actions;
    for (Element* e : hooked_) {
        for (const auto& hook : e->node->keyboard) {
            if (hook.event == event) actions.push_back(hook.action);
        }
    }
    // The keyboard itself draws nothing here: only state its handlers change renders again.
    for (const auto& action : actions) action();
}

}  // namespace platform::ui
