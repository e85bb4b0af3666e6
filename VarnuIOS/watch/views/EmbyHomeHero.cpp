/*
 * Draws the hero as a stack in a box of fixed height and measured width: artwork at the back, then
 * a tint, the text panel and the row of dots. What is shown follows from the index binding, which
 * the dots and swipes write through select, so a change made by another holder of the binding is
 * drawn the same way. During a drag, the pointer handler writes a sideways distance that the next
 * render turns into page offsets. On release that distance returns to 0 before the index may
 * change.
 */
#include "VarnuIOS/watch/views/EmbyHomeHero.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "Platform/UI/Font.h"
#include "VarnuIOS/look/AppPalette.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/watch/views/PosterBitmap.h"

namespace varnu {

using namespace platform::ui;

// Expects blend in 0...1, so that each opacity stays in that range. A blend of 0.5 gives 0.9,
// 0.675 and 0.5 at the last three stops; 0 leaves the picture opaque down to its edge.
LinearGradient EmbyHomeHero::fadeMask(double blend) {
    const Color white = Color::white();
    return LinearGradient{{{white, 0},
                           {white, 0.52},
                           {white.opacity(1 - 0.2 * blend), 0.68},
                           {white.opacity(1 - 0.65 * blend), 0.85},
                           {white.opacity(1 - blend), 1.0}},
                          UnitPoint::top(),
                          UnitPoint::bottom()};
}

// The tone counts only in dark appearance; light appearance ignores it and runs into the page
// background.
LinearGradient EmbyHomeHero::tint(ColorScheme scheme, Color tone) {
    const bool dark = scheme == ColorScheme::dark;
    return LinearGradient{{{Color::clear(), dark ? 0.62 : 0.35}, {dark ? tone : AppTheme::pageBackground(), 1.0}},
                          UnitPoint::top(),
                          UnitPoint::bottom()};
}

std::string EmbyHomeHero::dotLabel(int page) { return "第 " + std::to_string(page + 1) + " 张海报"; }

// The 24 points are the 12 of padding on either side of the scroller in pageDots: a width of 375
// gives 351. A width below 24 gives 0 rather than a negative frame.
double EmbyHomeHero::dotRowMinimumWidth(double width) { return std::max(width - 24, 0.0); }

// A missing entry, a null image and a bitmap that can't be made all end in an empty view. The fill
// scaling can overrun the frame, hence the clip.
Node EmbyHomeHero::artwork(const Entry& entry, double width) const {
    auto found = images_.find(entry.id());
    if (found == images_.end() || !found->second) return EmptyView();
    auto bitmap = posterBitmap(found->second);
    if (!bitmap) return EmptyView();
    Node picture = Image(bitmap);
    picture.resizable().scaledTo(ContentMode::fill).frame(width, height_).clipShape(Shape::rectangle());
    return picture;
}

// The frame is set on the stack, so a page without artwork keeps its full size. The id follows the
// entry and the tag its position, so a reordered entry keeps its id.
Node EmbyHomeHero::page(int position, const Entry& entry, double width) const {
    Node shown = ZStack({artwork(entry, width)});
    shown.frame(width, height_).id("hero-page-" + entry.id()).tag(std::to_string(position));
    return shown;
}

Node EmbyHomeHero::infoPanel(const Entry& entry, ColorScheme scheme) const {
    const EmbyMediaItem& item = entry.item;
    std::vector<Node> rows;
    Node label = Text("最近添加");
    label.font(Font::caption()).bold().foregroundStyle(AppPalette::accent());
    rows.push_back(label);
    Node title = Text(item.seriesName.empty() ? item.name : item.seriesName);
    title.font(Font::title2()).bold().lineLimit(2);
    rows.push_back(title);
    if (!item.overview.empty()) {
        Node overview = Text(item.overview);
        overview.font(Font::caption()).lineLimit(2).foregroundStyle(
            scheme == ColorScheme::dark ? AppPalette::primaryText() : Color::black());
        rows.push_back(overview);
    }
    Node buttonLabel = Text("查看详情");
    buttonLabel.font(Font::subheadline())
        .bold()
        .foregroundStyle(AppPalette::onAccent())
        .padding(EdgeInsets{9, 16, 9, 16})
        .background(AppPalette::accent(), Shape::capsule(RoundedCornerStyle::continuous));
    // The action outlives this call, so it holds its own copies of the callback and the item.
    // Calling an empty std::function would throw, hence the test.
    auto open = open_;
    Node details = Button(buttonLabel, [open, item] {
        if (open) open(item);
    });
    details.buttonStyle("plain").accessibilityIdentifier("hero.details");
    rows.push_back(details);
    Node panel = VStack(HorizontalAlignment::leading, 8, std::move(rows));
    // The 48 points at the bottom leave room for the dot row, which is laid over the same edge (44
    // points high plus 5 of padding).
    panel.foregroundStyle(AppPalette::primaryText()).padding(EdgeInsets{0, 20, 48, 20});
    return panel;
}

Node EmbyHomeHero::dotShape(bool current) {
    Node dot = Capsule(RoundedCornerStyle::continuous);
    dot.fill(current ? AppPalette::accent() : AppPalette::mutedText().opacity(0.45)).frame(current ? 22 : 7, 6);
    return dot;
}

// A drag of (-60, 20) gives 1, (60, 20) gives -1, and (-39, 0) gives 0 as too short. An exact
// diagonal such as (50, 50) counts as vertical and gives 0.
int EmbyHomeHero::swipeStep(double dx, double dy) {
    if (std::abs(dx) < swipeDistance || std::abs(dx) <= std::abs(dy)) return 0;
    return dx < 0 ? 1 : -1;
}

void EmbyHomeHero::turn(int step) const {
    // Paged as the platform's page strip is: the first and the last page do not wrap around.
    const int count = static_cast<int>(entries_.size());
    const int current = index_.get();
    // The index is shared and may not fit this list. With no entries this also returns before
    // std::clamp, whose upper bound would be -1, below its lower one, which is undefined.
    if (current < 0 || current >= count) return;
    const int next = std::clamp(current + step, 0, count - 1);
    if (next != current) select(next);
}

void EmbyHomeHero::select(int position) const {
    // The window has no animated transitions: the page changes at once, as with reduce motion.
    index_.set(position);
}

Node EmbyHomeHero::pageDot(int position) const {
    const bool current = index_.get() == position;
    Node shape = dotShape(current);
    // The drawn dot is only 6 points high; the frame and content shape make the whole 44-point
    // square answer touches.
    shape.frame(44, 44).contentShape(Shape::rectangle());
    auto self = std::static_pointer_cast<const EmbyHomeHero>(shared_from_this());
    Node dot = Button(shape, [self, position] { self->select(position); });
    dot.buttonStyle("plain").accessibilityLabel(dotLabel(position)).accessibilityIdentifier(
        "hero.dot." + std::to_string(position));
    if (current) dot.accessibilityAddTraits("isSelected");
    return dot;
}

// The minimum width centres a short row, and a longer one scrolls. At a width of 375 the room is
// 351 points: seven dots of 44 (308) fit, eight (352) do not.
Node EmbyHomeHero::pageDots(double width) const {
    std::vector<Node> dots;
    for (int i = 0; i < static_cast<int>(entries_.size()); ++i) dots.push_back(pageDot(i));
    Node row = HStack(VerticalAlignment::center, 0, std::move(dots));
    // The dots pick the poster shown: a bar of tabs, the current one selected.
    row.accessibilityAddTraits("isTabBar")
        .frame(FrameLimits{.minWidth = dotRowMinimumWidth(width), .alignment = Alignment::center()});
    Node scroller = ScrollView(row, Axis::horizontal, false);
    scroller.frame(dotRowMinimumWidth(width), 44).padding(EdgeInsets{0, 12, 5, 12});
    return scroller;
}

Node EmbyHomeHero::body() {
    const ColorScheme scheme = environment().colorScheme;
    const double height = height_;
    // The closures below run after this function returns, so they share ownership of the view.
    auto self = std::static_pointer_cast<EmbyHomeHero>(shared_from_this());
    Node hero = GeometryReader([self, scheme, height](const GeometryProxy& proxy) {
        const double width = proxy.width;
        const int index = self->index_.get();
        const auto& entries = self->entries_;
        // With an index out of range the artwork and panel are left out, while the tint and dots
        // are still drawn.
        const bool inRange = index >= 0 && index < static_cast<int>(entries.size());
        std::vector<Node> layers;
        // The pages: the current one is shown; the others wait off screen. A sideways drag moves
        // the current page with the pointer and brings its neighbour in beside it; released far
        // enough, it turns to that neighbour. A tap on the artwork does nothing, and an upward or
        // downward pan scrolls the page that holds the hero.
        Node pages = EmptyView();
        if (entries.size() > 1 && inRange) {
            const double dragged = std::clamp(self->dragged_.get(), -width, width);
            std::vector<Node> shown;
            // At rest this is -1, and past either end it fails the bounds test below, so the
            // current page then moves alone.
            const int neighbour = dragged < 0 ? index + 1 : dragged > 0 ? index - 1 : -1;
            if (neighbour >= 0 && neighbour < static_cast<int>(entries.size())) {
                Node beside = self->page(neighbour, entries[static_cast<std::size_t>(neighbour)], width);
                // Keeps the two pages edge to edge: at a width of 375, a drag of -100 puts the
                // neighbour at 275, and a drag of 100 puts it at -275.
                beside.offset(dragged < 0 ? width + dragged : dragged - width, 0);
                shown.push_back(std::move(beside));
            }
            Node current = self->page(index, entries[static_cast<std::size_t>(index)], width);
            if (dragged != 0) current.offset(dragged, 0);
            shown.push_back(std::move(current));
            pages = ZStack(std::move(shown));
            // Where the press began, kept across the renders that each pointer event brings.
            auto start = self->pressedAt_.get();
            pages.frame(width, height)
                .clipShape(Shape::rectangle())
                .contentShape(Shape::rectangle())
                .onPointer([self, start](const PointerEvent& event) {
                    switch (event.phase) {
                        case PointerEvent::Phase::down: *start = std::make_pair(event.x, event.y); break;
                        case PointerEvent::Phase::move: {
                            if (!*start) break;
                            const double dx = event.x - (*start)->first, dy = event.y - (*start)->second;
                            // A mainly vertical move counts as 0, so a drag that turns vertical
                            // brings the page back to rest. Ties go the same way as in swipeStep.
                            const double follow = std::abs(dx) > std::abs(dy) ? dx : 0;
                            if (follow != self->dragged_.get()) self->dragged_.set(follow);
                            break;
                        }
                        case PointerEvent::Phase::up: {
                            // Copied before the reset, since the step is measured from it. The raw
                            // release point is used, not the clamped drag distance.
                            const auto from = *start;
                            start->reset();
                            if (self->dragged_.get() != 0) self->dragged_.set(0);
                            if (!from) break;
                            const int step = swipeStep(event.x - from->first, event.y - from->second);
                            if (step != 0) self->turn(step);
                            break;
                        }
                        case PointerEvent::Phase::cancel:
                            start->reset();
                            if (self->dragged_.get() != 0) self->dragged_.set(0);
                            break;
                        default: break;
                    }
                })
                .pointerYieldsVerticalPans()
                .id("hero-strip");
        } else if (inRange) {
            // A single entry has nothing to turn to, so it gets no pointer handling.
            pages = self->page(index, entries[static_cast<std::size_t>(index)], width);
        }
        // The mask is on the strip, not on each page, so the fade stays still while pages slide
        // beneath it.
        pages.frame(width, height).mask(fadeMask(self->blend_)).accessibilityIdentifier("hero.pages");
        layers.push_back(pages);
        Node tintLayer = Fill(tint(scheme, self->tone_));
        // The tint covers the pages; without this setting it could take the presses meant for the
        // strip.
        tintLayer.mask(fadeMask(self->blend_)).allowsHitTesting(false);
        layers.push_back(tintLayer);
        // The panel follows the index, not the drag, so its text changes only once the page has
        // turned.
        if (inRange) layers.push_back(self->infoPanel(entries[static_cast<std::size_t>(index)], scheme));
        layers.push_back(self->pageDots(width));
        Node stack = ZStack(Alignment::bottomLeading(), std::move(layers));
        stack.frame(width, height).clipShape(Shape::rectangle());
        return stack;
    });
    hero.frame(std::nullopt, height).accessibilityIdentifier("hero");
    return hero;
}

}  // namespace varnu
