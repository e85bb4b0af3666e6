/*
 * Stacks header and content in one column, wraps it in a scroll view and reports the scrolling to
 * the shared model. Phase changes stop or resume the model's background work, and geometry changes
 * store the offset under the page key. The same key forms the ids of the page and its scroll view,
 * so another key means another element with its own position. The handlers hold copies, because
 * they run after body() has returned.
 */
#include "VarnuIOS/emby/views/EmbyHeroBrowser.h"

#include "VarnuIOS/emby/library/EmbyModel.h"

namespace varnu {

using namespace platform::ui;

Node EmbyHeroBrowser::body() const {
    auto held = model;
    const std::string key = pageKey();
    Node column = VStack(HorizontalAlignment::leading, 22, {header, content});
    column.padding(EdgeInsets{12, 16, 96, 16})
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::topLeading()});
    // A restore target counts on the home page only; a library page ignores restoreID.
    const std::optional<std::string> restore = isHome ? restoreID : std::nullopt;
    auto geometryHandler = onGeometry;
    Node page = ScrollViewReader([column, restore, held, key, geometryHandler](const ScrollViewProxy& proxy) {
        Node scroll = ScrollView(column, Axis::vertical, false);
        if (restore) {
            const std::string target = *restore;
            scroll.onAppear([proxy, target] { proxy.scrollTo(target, UnitPoint::top()); });
        }
        scroll
            .onScrollPhaseChange([held](ScrollPhase oldPhase, ScrollPhase newPhase) {
                const bool wasIdle = oldPhase == ScrollPhase::idle, idle = newPhase == ScrollPhase::idle;
                // Steps between two moving phases are skipped, so the work below runs once when
                // scrolling starts and once when it comes to rest.
                if (wasIdle == idle) return;
                held->mobileRefresh.scrolling = !idle;
                if (!idle) {
                    held->cancelWatchRefresh();
                    held->pauseDirectoryInstall();
                    held->cancelSummaryRefresh();
                } else {
                    held->scheduleDirectoryInstall(false);
                }
            })
            .onScrollGeometryChange([held, key, geometryHandler](const ScrollGeometry& geometry) {
                // The offset is stored first, so the host's handler already finds the new value in
                // the model.
                held->watchScrollOffsets[key] = geometry.contentOffsetY;
                if (geometryHandler) geometryHandler(geometry);
            })
            .id("watch-scroll-" + key)
            .accessibilityIdentifier("watch.scroll");
        return scroll;
    });
    page.id("watch-page-" + key);
    return page;
}

}  // namespace varnu
