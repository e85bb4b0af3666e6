/*
 * Draws the floating toggle with its optional tab menu and turns raw pointer events into either a
 * menu flip or a move of the toggle. body() places everything from the saved anchor plus the live
 * translation, and pointer() changes those two states as a touch goes on. During a drag only the
 * translation changes; the release folds it into the anchor and saves that once. The selected tab
 * and the menu flag are bindings, so both are written back to their owner.
 */
#include "VarnuIOS/shell/views/FloatingNavigationView.h"

#include <cmath>

#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/session/AppModel.h"
#include "VarnuIOS/settings/navigation/NavigationGlassSurface.h"
#include "VarnuIOS/settings/navigation/NavigationIconTheme.h"
#include "VarnuIOS/settings/navigation/NavigationMascotView.h"

namespace varnu {

using namespace platform::ui;

namespace {

// Both the first read of the position and the later saves go through here, so a null store means
// the standard one in both places.
platform::UserDefaults& settingsStore(platform::UserDefaults* store) {
    return store ? *store : platform::UserDefaults::standard();
}

// A missing allowance shows as a dash, while a known 0 prints "0", so used up and unknown stay
// distinct.
std::string allowanceText(std::optional<std::int64_t> value) {
    return value ? std::to_string(*value) : std::string("—");
}

}  // namespace

// The saved position is read once, here. After that anchor_ is the live value, and a change made
// to the store elsewhere does not move an existing view.
FloatingNavigationView::FloatingNavigationView(Binding<AppTab> selection, Binding<bool> expanded,
                                               platform::UserDefaults* store)
    : selection_(std::move(selection)),
      expanded_(std::move(expanded)),
      store_(store),
      themeRaw_(this, std::string(navigationIconThemeKey), std::string(defaultNavigationIconTheme), store),
      anchor_(this, FloatingNavigationPosition::stored(settingsStore(store))) {}

// Shared by a short touch and the accessibility action, so both have the same effect.
void FloatingNavigationView::flipMenu() { expanded_.set(!expanded_.get()); }

// Handles one touch from down to up or cancel. The layout is the one the toggle was drawn with, so
// the drop is worked out for the same space the member sees.
void FloatingNavigationView::pointer(const PointerEvent& event, FloatingNavigationLayout layout) {
    switch (event.phase) {
        case PointerEvent::Phase::down:
            pressedAt_ = NavigationPoint{event.x, event.y};
            translation_ = NavigationPoint{};
            return;
        case PointerEvent::Phase::move:
        case PointerEvent::Phase::up: {
            const auto pressed = pressedAt_.get();
            // A move or release without a recorded press, such as one that follows a cancel, is
            // ignored.
            if (!pressed) return;
            const NavigationPoint moved{event.x - pressed->x, event.y - pressed->y};
            // This is the straight distance from the press point, not the length of the path. With
            // a threshold of 8, a move of (6, 5) is about 7.8 and still a tap, while (6, 6) is
            // about 8.5 and a drag.
            const bool travelled = std::hypot(moved.x, moved.y) >= floatingNavigationDragThreshold;
            if (event.phase == PointerEvent::Phase::move) {
                // Shorter moves leave the live translation as it was.
                if (travelled) translation_ = moved;
                return;
            }
            // Both states are cleared before the outcome is chosen, so neither a tap nor a drop
            // leaves an offset behind. Were the translation kept, it would be added again on top
            // of the new anchor.
            pressedAt_ = std::nullopt;
            translation_ = NavigationPoint{};
            if (!travelled) {
                flipMenu();
                return;
            }
            // Uses the release point itself, not the last stored translation, because the pointer
            // may have moved since the last move event.
            const FloatingNavigationPosition place = layout.dragged(anchor_.get(), moved.x, moved.y);
            anchor_ = place;
            place.store(settingsStore(store_));
            return;
        }
        // Drops the drag: the toggle returns to its anchor, nothing is saved and the menu flag
        // stays as it was.
        case PointerEvent::Phase::cancel:
            pressedAt_ = std::nullopt;
            translation_ = NavigationPoint{};
            return;
        // Tap phases are ignored because the down and up pair already flips the menu; acting on
        // both would flip it twice, back to where it started.
        case PointerEvent::Phase::hover:
        case PointerEvent::Phase::tap:
        case PointerEvent::Phase::doubleTap: return;
    }
}

Node FloatingNavigationView::body() {
    auto app = environmentObject<AppModel>();
    const auto& profile = observe(app->profile).get();
    // All three stay empty without a profile, which hides the shared line and gives dashes in the
    // spoken value.
    std::optional<std::int64_t> chat, game, shared;
    if (profile) {
        chat = profile->todayInfo.chatDropsRemaining;
        game = profile->todayInfo.gameDropsRemaining;
        shared = profile->todayInfo.sharedDropsRemaining;
    }
    // The states are read here, in the body, and copied into the geometry closure, so one layout
    // pass works with one consistent set of values.
    const bool expanded = expanded_.get();
    const AppTab selection = selection_.get();
    const std::string themeRaw = themeRaw_.get();
    const FloatingNavigationPosition anchor = anchor_.get();
    const NavigationPoint translation = translation_.get();
    const ColorScheme scheme = environment().colorScheme;
    const bool reduceTransparency = environment().value<bool>("accessibilityReduceTransparency", false);
    const bool reduceMotion = environment().accessibilityReduceMotion;
    // The pointer and accessibility handlers hold this shared pointer, so the view lives as long
    // as they do. shared_from_this requires that the view is already owned by a shared_ptr.
    auto self = std::static_pointer_cast<FloatingNavigationView>(shared_from_this());
    platform::UserDefaults* store = store_;
    auto select = selection_;

    Node space = GeometryReader([=](const GeometryProxy& proxy) {
        const FloatingNavigationLayout layout{proxy.width, proxy.height};
        const NavigationPoint rest = layout.centre(anchor);
        // The live position goes through the same dragged() rule as the release, so the toggle
        // settles where it was last drawn for that point. With no drag the translation is zero.
        const NavigationPoint drawn = layout.centre(layout.dragged(anchor, translation.x, translation.y));
        std::vector<Node> layers;

        if (expanded) {
            std::vector<Node> column;
            if (shared) {
                Node line = Text("共享掉落剩余 " + std::to_string(*shared) + " 次");
                line.font(Font::caption().monospacedDigit())
                    .foregroundStyle(AppTheme::ink())
                    .lineLimit(1)
                    .frame(std::nullopt, 26);
                line.accessibilityIdentifier("floating-navigation-shared");
                column.push_back(std::move(line));
            }
            for (AppTab tab : allAppTabs) {
                const bool isSelected = tab == selection;
                // The qualifier is needed: the new local is already in scope in its own
                // initialiser, so a plain symbol(tab) would name this Node instead of the
                // function.
                Node symbol = Image(std::string(varnu::symbol(tab)));
                symbol.frame(20, std::nullopt);
                Node name = Text(std::string(title(tab)));
                name.lineLimit(1).minimumScaleFactor(0.85);
                Node label = HStack(VerticalAlignment::center, 6, {symbol, name});
                label.font(Font::subheadline().weight(isSelected ? Font::Weight::bold : Font::Weight::medium))
                    .foregroundStyle(isSelected ? AppTheme::pageBackground() : AppTheme::ink())
                    .frame(FrameLimits{.maxWidth = infinity, .minHeight = 42, .alignment = Alignment::leading()})
                    .padding(EdgeSet::horizontal(), 8)
                    .background(
                        Capsule(RoundedCornerStyle::continuous).fill(isSelected ? AppTheme::accent() : Color::clear()));
                Node row = Button(label, [select, tab] { select.set(tab); });
                row.buttonStyle("plain").accessibilityIdentifier("floating-navigation-" + std::string(rawValue(tab)));
                if (isSelected) row.accessibilityAddTraits("isSelected");
                column.push_back(std::move(row));
            }
            const double width = floatingMenuWidth(menuFontSize);
            // The shared line is the only optional child of the column, so its presence is all the
            // height calculation is told. A change to row height, spacing or padding here must be
            // matched in that function, or the menu will sit off its intended centre.
            const double half = floatingMenuHalfHeight(shared.has_value());
            // Measured from the drawn position, not the resting one, so an open menu follows the
            // toggle during a drag.
            const NavigationPoint centre = layout.menuCentre(drawn, width, half);
            Node menu = VStack(HorizontalAlignment::center, 2, std::move(column));
            menu.accessibilityAddTraits("isTabBar").padding(6);
            menu = navigationGlassSurface(std::move(menu), reduceTransparency, scheme, themeRaw, false);
            // The menu fades in and out as the flag flips (ease-out, 0.18 s), at once with reduce
            // motion or while the toggle is being dragged.
            const bool dragging = translation.x != 0 || translation.y != 0;
            // The layout gives a centre, while offsets here count from the top-left corner, so
            // half of each size is subtracted: a centre x of 200 and a width of 160 put the left
            // edge at 120.
            menu.frame(width, std::nullopt)
                .offset(centre.x - width / 2, centre.y - half)
                .transition(Transition::opacity(reduceMotion || dragging ? std::nullopt
                                                                         : std::optional(Animation::easeOut(0.18))))
                .accessibilityIdentifier("floating-navigation-menu");
            layers.push_back(std::move(menu));
        }

        // The toggle's box rests at the anchor while its picture follows a drag, so the pointer's
        // own points stay the drag's frame of reference.
        Node picture = view<NavigationMascotView>(store, chat, game, expanded, shared);
        // Hidden from accessibility because the toggle around it carries the label, value and
        // action; otherwise the picture could be announced as a second element.
        picture.offset(drawn.x - rest.x, drawn.y - rest.y).accessibilityHidden(true);
        Node toggle = ZStack({picture});
        // The offset subtracts 26, half of the 52-point box, to centre it: a rest point of (100,
        // 200) puts the corner at (74, 174). The spoken value prefers the shared allowance and
        // falls back to the chat and game counts.
        toggle.frame(52, 52)
            .contentShape(Shape::circle())
            .onPointer([self, layout](const PointerEvent& event) { self->pointer(event, layout); })
            .accessibilityAddTraits("isButton")
            .accessibilityLabel(expanded ? "收起导航菜单" : "展开导航菜单")
            .attribute("accessibilityHint", "可拖动移动位置")
            .attribute("accessibilityValue",
                       shared ? "共享掉落剩余 " + std::to_string(*shared) + " 次"
                              : "聊天剩余 " + allowanceText(chat) + " 次，游戏剩余 " + allowanceText(game) + " 次")
            .accessibilityAction("activate", [self] { self->flipMenu(); })
            .accessibilityIdentifier("floating-navigation-toggle")
            .offset(rest.x - 26, rest.y - 26);
        // Added last, so the toggle lies above the menu where they overlap.
        layers.push_back(std::move(toggle));

        Node stack = ZStack(Alignment::topLeading(), std::move(layers));
        // Top-leading alignment over the full space is what makes the offsets above true
        // positions; centred layers would all be shifted.
        stack.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()});
        return stack;
    });
    space.attribute("coordinateSpace", "floating-navigation").accessibilityIdentifier("floating.navigation");
    return space;
}

}  // namespace varnu
