#pragma once
// MobileMultiEmbyWatch: the watch tab of a member with servers of their own (the main shell shows it
// while the multi-server store has accounts). One scrolling page puts the community's server and
// every extra server side by side: "连接 Varnu Emby" while the community's server is not signed in,
// a large card of the newest item, the merged continue-watching shelf, the merged favourites, the
// "媒体库" header with "编辑布局", one shelf per library of every server in the member's order, and
// the servers that did not answer and the store's last error. From it the member reaches the
// browser of one library or of all servers (the floating search button), the full continue-watching
// grid, the layout page (shelves shown or hidden, and reordered by dragging their handles), the
// community's sign-in sheet and the extra-server sheet ("外服账号与线路" in the bar).
//
// It fetches nothing itself: it shows what the store and the community's model hold, asks the store
// for a full refresh on a pull past the top and after a sign-in, and for the resume lists after a
// presented screen closes. Every tap becomes a MobileMultiEmbyDestination written into
// `destination` (the main shell's state, also set by the home tab), which the page presents full
// screen through MobileMultiEmbyPresentation.
//
// Thirty servers of many libraries stay light on screen: every item of the page has a fixed height,
// and only those within a screen and a half of what is visible are built (the others hold their
// place with empty frames), with the window kept while it still covers what is seen.
//
// Needs the community's EmbyModel and the MobileMultiEmbyStore as environment objects. Main
// executor only.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Foundation/UUID.h"
#include "Platform/UI/Binding.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyDestination.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyRecords.h"
#include "VarnuIOS/watch/views/EmbyHeroViewport.h"

namespace varnu {

class MobileMultiEmbyWatch : public platform::ui::View {
public:
    // The pages pushed on the page's stack, as navigation values.
    struct Page {
        enum class Kind { library, search, layout };
        Kind kind = Kind::search;
        std::string shelfID;  // library: the shelf's id

        bool operator==(const Page&) const = default;
        // "library:<shelf id>", "search", "layout".
        std::string value() const;
        static std::optional<Page> fromValue(const std::string& value);
    };
    // The full continue-watching page's navigation value.
    static constexpr const char* resumePageValue = "resume";

    // Fixed heights of the page's items (points), which place them without a layout pass.
    static constexpr double pagePadding = 20;
    static constexpr double itemSpacing = 18;
    static constexpr double signInHeight = 44;
    static constexpr double newestHeight = 200;
    static constexpr double headingHeight = 30;
    static constexpr double cardRowHeight = 98;
    static constexpr double shelfRowHeight = 240;
    static constexpr double captionHeight = 18;
    // The layout page's row height, which a handle's drag is measured in.
    static constexpr double layoutRowHeight = 52;

    explicit MobileMultiEmbyWatch(platform::ui::Binding<std::optional<MobileMultiEmbyDestination>> destination)
        : destination(std::move(destination)), destinationID_(currentDestinationID(this->destination)) {}

    platform::ui::Node body() override;
    bool sameInputs(const View& previous) const override;

    // "A、B 暂不可用" for the unavailable accounts in account order; empty for none.
    static std::string unavailableText(const std::vector<MobileEmbyAccount>& accounts,
                                       const std::set<platform::UUID>& unavailable);
    // The favourite card's subtitle: the year, else the item's kind.
    static std::string favoriteSubtitle(const EmbyMediaItem& item);
    // The first visible recently-added shelf with items, and its first item.
    static std::optional<MobileEmbySource> newestItem(const std::vector<MobileEmbyShelf>& visibleShelves);
    // The list's standard move: the ids at `offsets` go to `destination`, which counts positions in
    // the list before the move.
    static std::vector<std::string> moved(std::vector<std::string> ids, const std::vector<std::size_t>& offsets,
                                          std::size_t destination);

    // The rows to build where the page stands: the built ones while they cover half a screen above
    // and a screen and a half below what is visible, else from a screen and a half above to two
    // and a half below. Before any report ({-1, -1}) the first two and a half screens.
    static std::pair<int, int> rowsToBuild(const std::vector<std::pair<double, double>>& spans, double offset,
                                           double screen, std::pair<int, int> current);

    const platform::ui::Binding<std::optional<MobileMultiEmbyDestination>> destination;

    platform::ui::State<bool> showExternalEmby{this, false};
    platform::ui::State<bool> showBuiltInEmby{this, false};
    // The stack's pushed pages; the full continue-watching page is shown while it holds
    // resumePageValue.
    platform::ui::State<std::vector<std::string>> path{this, {}};
    // Whether the full continue-watching page is pushed: true pushes it, false pops it with what
    // was pushed above it.
    platform::ui::Binding<bool> showAllResume();

private:
    static std::string currentDestinationID(
        const platform::ui::Binding<std::optional<MobileMultiEmbyDestination>>& destination);
    // The destination the host held when it made this value: a new one is a new input (the cover
    // it presents is part of this page's body).
    std::string destinationID_;
    platform::ui::Node scrollingPage();
    platform::ui::Node pageFor(const std::string& value);
    platform::ui::Node layoutPage();
    platform::ui::Node resumePage();
    platform::ui::State<std::pair<int, int>> builtRows_{this, std::pair<int, int>{-1, -1}};
    // Where the scroll view stood, written at scroll rate without making the page again, and
    // whether it has been sent back there since it was last shown.
    platform::ui::StateObject<EmbyScrollCheckpoint> checkpoint_{this, [] {
                                                                    return std::make_shared<EmbyScrollCheckpoint>();
                                                                }};
    platform::ui::State<std::optional<std::pair<std::string, double>>> dragging_{this, std::nullopt};
    // Where the dragged handle was pressed, in the window's coordinates (the handle moves with its
    // row), kept across the drawings of one drag.
    std::shared_ptr<double> dragStart_ = std::make_shared<double>(0);
};

}  // namespace varnu
