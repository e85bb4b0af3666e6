#include "VarnuIOS/watch/views/EmbyHeroViewport.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/SystemClock.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/watch/views/EmbyHomeHero.h"
#include "VarnuIOS/watch/views/PosterBitmap.h"

namespace varnu {

using namespace platform::ui;

double EmbyHeroViewport::collapseProgress(double offset) { return std::min(std::max(offset / collapseDistance, 0.0), 1.0); }

double EmbyHeroViewport::heroHeight(double pageWidth, double windowHeight, bool compactHeight) {
    const double height = std::min(std::max(pageWidth * 0.95, 370.0), 520.0);
    return compactHeight && std::isfinite(windowHeight) ? std::min(height, std::max(windowHeight, 0.0) * 0.7) : height;
}

double EmbyHeroViewport::clampedOffset(double value) {
    if (!std::isfinite(value)) return 0;
    return std::min(std::max(value, 0.0), collapseDistance);
}

namespace {

// Between a heading's last line and the page's first row, as between the rows of its controls.
constexpr double headingGap = 10;
// Where a heading of one line ends below the safe area: the header's 2 points, the 46 above the
// title and its line.
constexpr double headingLineBottom = 2 + 46 + 34;

}  // namespace

double EmbyHeroViewport::headerOpacity(double offset) { return std::max(1 - offset / 100, 0.0); }

Node EmbyHeroViewport::heroRoom(double height, Color pageColour) {
    Node wash = Fill(LinearGradient::colors({AppTheme::surfaceMuted().opacity(0.7), pageColour}, UnitPoint::top(),
                                            UnitPoint::bottom()));
    Node spinner = ProgressView();
    spinner.tint(AppTheme::accent());
    Node room = ZStack({wash, spinner});
    room.frame(std::nullopt, height)
        .allowsHitTesting(false)
        .accessibilityHidden(true)
        .accessibilityIdentifier("hero.pending");
    return room;
}

ScrollGeometry EmbyHeroViewport::ofContent(const ScrollGeometry& geometry, double contentTop, double toldTop) {
    ScrollGeometry content = geometry;
    content.contentOffsetY = geometry.contentOffsetY - contentTop;
    content.contentHeight = std::max(geometry.contentHeight - toldTop, 0.0);
    return content;
}

void EmbyHeroViewport::noteScroll(double value) {
    checkpoint_->y = value;
    const double clamped = clampedOffset(value);
    if (offset_.get() != clamped) offset_.set(clamped);
    const bool top = isAtTop(value);
    if (in_.atTop.get() != top) in_.atTop.set(top);
}

Node EmbyHeroViewport::body() {
    const ColorScheme scheme = environment().colorScheme;
    const bool compactHeight = environment().verticalSizeClass == UserInterfaceSizeClass::compact;
    const bool floating = navigationStyle_.get() == "floating";
    auto self = std::static_pointer_cast<EmbyHeroViewport>(shared_from_this());
    auto checkpoint = checkpoint_.get();
    const std::string key = memoryKey(in_.libraryID);
    // A page just switched to has not told its place yet (its scroll view reports once it is laid
    // out, frames later): until then it stands where it opens, at its kept place, and the header's
    // fade and the hero's look follow that, not the place of the page before it. A library opened
    // from the home turned down to its row drew its title faded out until then.
    double offset = offset_.get();
    if (in_.model && checkpoint->geometry && checkpoint->page != key) {
        const auto kept = in_.model->watchScrollOffsets.find(key);
        offset = clampedOffset(kept == in_.model->watchScrollOffsets.end() ? 0 : kept->second);
    }
    const double progress = collapseProgress(offset);

    const double roomWidth = roomWidth_.get(), roomHeight = roomHeight_.get();
    const double roomWindowWidth = roomWindowWidth_.get(), roomWindowHeight = roomWindowHeight_.get();
    Node page = GeometryReader([self, scheme, compactHeight, floating, offset, progress, checkpoint, key, roomWidth,
                                roomHeight, roomWindowWidth, roomWindowHeight](const GeometryProxy& proxy) {
        const Inputs& in = self->in_;
        // The page is the size of the room the tab gives it (above the tab bar, or down to the
        // window's bottom edge under the floating menu), measured below; the reader offers the
        // window's size, which stands in until the room has been measured. Framed to the window's
        // height, the page stood centred on a lower room: its top and its header half the bar's
        // height above the window's top, as much of its foot under the bar. A room measured in a
        // window of another size is not this one's (a window opened anew at another size keeps the
        // view): the window's size stands in until the room is measured again, where the old room
        // ran the page's rows under the tab bar of a lower window.
        checkpoint->windowWidth = proxy.width;
        checkpoint->windowHeight = proxy.height;
        const bool roomKnown = roomWidth > 0 && roomHeight > 0 && std::abs(roomWindowWidth - proxy.width) < 0.5 &&
                               std::abs(roomWindowHeight - proxy.height) < 0.5;
        const double width = roomKnown ? roomWidth : proxy.width;
        const double height = roomKnown ? roomHeight : proxy.height;
        // The hero of a low window keeps to a share of the window's height (see heroHeight).
        const double windowHeight = proxy.height;
        const EdgeInsets safe = proxy.safeAreaInsets;
        // A library's or the search's page: its heading stands over its first row.
        const bool heading = in.headerIsHeading && in.headingRoom.kind() != NodeKind::empty &&
                             !(in.isHome && !in.entries.empty());
        std::vector<Node> layers;

        // 1. The background: the page colour, or the tone in dark appearance.
        Node background = Fill(scheme == ColorScheme::dark ? in.tone : AppTheme::pageBackground());
        background.ignoresSafeArea().accessibilityIdentifier("hero.background");
        layers.push_back(background);

        // 2. The blurred artwork of the current entry, fading in as the page scrolls. Its place in
        // the stack is kept while it is not drawn, so the page and the header above it stay the
        // same views (the page's scroll view is never made anew when the page starts to scroll).
        const int index = in.index.get();
        Node artwork = EmptyView();
        if (in.isHome && progress > 0 && index >= 0 && index < static_cast<int>(in.entries.size())) {
            auto found = in.backdrops.find(in.entries[static_cast<std::size_t>(index)].id());
            if (found != in.backdrops.end() && found->second) {
                if (auto bitmap = posterBitmap(found->second)) {
                    Node blurred = Image(bitmap);
                    blurred.resizable().scaledTo(ContentMode::fill).frame(width, height).clipShape(Shape::rectangle())
                        .saturation(0.55);
                    Node wash = Fill(scheme == ColorScheme::dark ? Color::black().opacity(0.55)
                                                                 : AppTheme::pageBackground().opacity(0.85));
                    wash.ignoresSafeArea();
                    Node backdrop = ZStack({blurred, wash});
                    backdrop.opacity(progress).allowsHitTesting(false).accessibilityIdentifier("hero.backdrop");
                    artwork = backdrop;
                }
            }
        }
        layers.push_back(artwork);

        // 3. The scrolling page.
        std::vector<Node> rows;
        Node top = Spacer(0);
        top.frame(std::nullopt, 0).id("watch-top");
        rows.push_back(top);
        const bool heroRoomKept = in.isHome && in.entries.empty() && in.heroPending;
        if (in.isHome && !in.entries.empty()) {
            rows.push_back(view<EmbyHomeHero>(in.entries, in.images, in.index,
                                              heroHeight(width, windowHeight, compactHeight), progress, in.tone,
                                              in.rotationPaused, in.open));
        } else if (heroRoomKept) {
            rows.push_back(heroRoom(heroHeight(width, windowHeight, compactHeight),
                                    scheme == ColorScheme::dark ? in.tone : AppTheme::pageBackground()));
        } else {
            Node spacer = Spacer(0);
            spacer.frame(std::nullopt, safe.top + (in.libraryID ? 56 : 100));
            if (heading) {
                // The heading's lines stand where the header draws them; the first row begins
                // below them (a title of one line ran 3 points into the sort row, one of two lines
                // over it and the filters).
                Node room = in.headingRoom;
                room.padding(EdgeInsets{safe.top + 2, 20, 0, 20})
                    .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
                    .hidden()
                    .allowsHitTesting(false)
                    .accessibilityHidden(true);
                spacer = ZStack(Alignment::topLeading(), {spacer, room});
            }
            rows.push_back(spacer);
        }
        Node content = in.content;
        content.padding(EdgeInsets{heading ? headingGap : 22, 20, floating ? 24 + safe.bottom : 24, 20});
        rows.push_back(content);
        Node column = LazyVStack(HorizontalAlignment::leading, 0, std::move(rows));
        const std::optional<std::string> restore = in.restoreID;
        // Where the content starts in the scrolling page, so its rows are placed from its own top
        // (below a heading of one line).
        const double contentTop = heading ? headingGap + safe.top + headingLineBottom
                                          : 22 + ((in.isHome && !in.entries.empty()) || heroRoomKept
                                                      ? heroHeight(width, windowHeight, compactHeight)
                                                      : safe.top + (in.libraryID ? 56 : 100));
        Node scroller = ScrollViewReader([self, column, checkpoint, key, restore,
                                          contentTop](const ScrollViewProxy& proxy) {
            auto model = self->in_.model;
            auto geometryHandler = self->in_.onGeometry;
            Node scroll = ScrollView(column, Axis::vertical, false);
            scroll
                .onScrollPhaseChange([model](ScrollPhase, ScrollPhase newPhase) {
                    const bool idle = newPhase == ScrollPhase::idle;
                    model->mobileRefresh.scrolling = !idle;
                    if (idle) {
                        model->scheduleDirectoryInstall(false);
                    } else {
                        model->cancelWatchRefresh();
                        model->pauseDirectoryInstall();
                        model->cancelSummaryRefresh();
                    }
                })
                .onScrollGeometryChange(
                    [self, checkpoint, geometryHandler, contentTop, key](const ScrollGeometry& geometry) {
                        checkpoint->geometry = geometry;
                        checkpoint->contentTop = contentTop;
                        checkpoint->page = key;
                        self->noteScroll(std::max(geometry.contentOffsetY, 0.0));
                        if (geometryHandler) geometryHandler(ofContent(geometry, contentTop, contentTop));
                    })
                // The content moved in the page without a scroll (the hero's room closed, the hero
                // came or left): the view reports nothing, so the content hears its new place from
                // where the view last stood. Its rows are built for what is in sight there, not for
                // the page as it stood before (with the room open, the rows in sight below it stayed
                // unbuilt once it closed).
                .onChange(contentTop,
                          [checkpoint, geometryHandler, key](double top) {
                              // Another page's scroll view tells its own place once it is shown.
                              if (!checkpoint->geometry || checkpoint->page != key || !geometryHandler) return;
                              geometryHandler(ofContent(*checkpoint->geometry, top, checkpoint->contentTop));
                          })
                .onDisappear([model, checkpoint, key] {
                    model->watchScrollOffsets[key] = checkpoint->y;
                    // Shown again, it goes back to that place; a page that took its place under
                    // another key has asked for its own already.
                    if (checkpoint->restoredFor == key) checkpoint->restoredFor.reset();
                });
            // Each page opens where it was left, asked for with the body that shows the view: asked
            // for once it had appeared, the place came with an update of its own after the page had
            // drawn the view at its top (on a busy machine long enough to be pressed there, the
            // press landing on whatever the late move brought under it). The page holds the
            // request while the rows below are still being laid out (the content too short for the
            // offset yet), until the person scrolls.
            if (checkpoint->restoredFor != key) {
                checkpoint->restoredFor = key;
                auto stored = model->watchScrollOffsets.find(key);
                const double target = stored == model->watchScrollOffsets.end() ? 0 : stored->second;
                if (target <= 0 && restore) {
                    proxy.scrollTo(*restore, UnitPoint::top());
                } else {
                    proxy.scrollToOffset("watch-top", target);
                }
            }
            scroll.id("watch-scroll-" + key).accessibilityIdentifier("watch.scroll");
            return scroll;
        });
        layers.push_back(scroller);

        // 4. The header, fading out as the page scrolls.
        Node header = in.header;
        header.padding(EdgeInsets{in.isHome ? safe.top - 8 : safe.top + 2, 20, 12, 20})
            .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
            .opacity(headerOpacity(offset))
            .allowsHitTesting(!in.headerIsHeading && headerTakesTouches(offset));
        if (!headerTakesTouches(offset)) header.accessibilityHidden(true);
        layers.push_back(header);

        Node stack = ZStack(Alignment::top(), std::move(layers));
        // Hung from the room's top: while the room changes (a keyboard that hides the bar's foot
        // comes or goes) and the page has not heard its new size yet, only the page's foot is off,
        // never where its rows stand.
        stack.frame(width, height)
            .clipShape(Shape::rectangle())
            .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::top()});
        return stack;
    });
    // The room is measured by a scroll view of nothing that fills it behind the page (the page tells
    // the window its size as it changes: a window made lower, the bar gone with the floating menu).
    // Each measure is kept with the window's size it was made in (what the page was last laid out
    // for).
    auto measuredWidth = roomWidth_.binding();
    auto measuredHeight = roomHeight_.binding();
    auto measuredInWidth = roomWindowWidth_.binding();
    auto measuredInHeight = roomWindowHeight_.binding();
    Node probe = ScrollView(EmptyView(), Axis::vertical, false);
    probe
        .onScrollGeometryChange([measuredWidth, measuredHeight, measuredInWidth, measuredInHeight,
                                 checkpoint](const ScrollGeometry& geometry) {
            if (geometry.containerWidth > 0 && std::abs(geometry.containerWidth - measuredWidth.get()) > 0.5)
                measuredWidth.set(geometry.containerWidth);
            if (geometry.containerHeight > 0 && std::abs(geometry.containerHeight - measuredHeight.get()) > 0.5)
                measuredHeight.set(geometry.containerHeight);
            if (measuredInWidth.get() != checkpoint->windowWidth) measuredInWidth.set(checkpoint->windowWidth);
            if (measuredInHeight.get() != checkpoint->windowHeight) measuredInHeight.set(checkpoint->windowHeight);
        })
        .opacity(0)
        .allowsHitTesting(false)
        .accessibilityHidden(true);
    page.background(probe);
    // Switching pages keeps the old page's place under its own key.
    auto model = in_.model;
    page.onChange(in_.libraryID, [model, checkpoint](const std::optional<std::string>& oldID,
                                                     const std::optional<std::string>&) {
        model->watchScrollOffsets[memoryKey(oldID)] = checkpoint->y;
    });
    page.id("watch-page-" + key);
    return page;
}

}  // namespace varnu
