#pragma once
// EmbyHeroViewport: one page of the watch tab inside the hero browser: a background that follows
// the current artwork's tone (dark appearance), the blurred artwork fading in behind the page over
// the first 220 points of scrolling (home page only), the scrolling page (the home hero, its room
// while it is on its way, or a spacer, then the content) and the header floating on top, fading
// out by 100 points. It reports whether the page is at its top, holds the catalog's background
// work still while the member scrolls, and keeps one scroll offset per page ("home" or the
// library id) in the Emby model. Main executor only.
//
// EmbyScrollCheckpoint: the latest scroll offset of the page, written at scroll rate without
// making the page again; read when the page is left or switched. It also keeps where the scroll
// view last stood (on which page) and where the content began then, so the content hears its place
// again when what stands above it changes (the hero's room closing, the hero coming) with no
// scroll to say so.
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/AppStorage.h"
#include "Platform/UI/Binding.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/watch/views/EmbyHeroSelection.h"

namespace varnu {

class EmbyModel;

struct EmbyScrollCheckpoint {
    double y = 0;
    std::optional<platform::ui::ScrollGeometry> geometry;
    double contentTop = 0;
    std::string page;  // the memory key of the page whose view stood there
    // The page whose scroll view has been sent back to where it was left since it was last shown.
    std::optional<std::string> restoredFor;
    // The window's size the page was last laid out for (points).
    double windowWidth = 0, windowHeight = 0;
};

class EmbyHeroViewport : public platform::ui::View {
public:
    using Entry = EmbyHeroSelection::Entry;
    struct Inputs {
        std::shared_ptr<EmbyModel> model;
        bool isHome = false;
        std::optional<std::string> libraryID;
        std::vector<Entry> entries;
        EmbyHeroSelection::ImageMap images;
        EmbyHeroSelection::ImageMap backdrops;
        platform::ui::Binding<int> index;
        platform::ui::Binding<bool> atTop;
        platform::ui::Binding<bool> rotationPaused;
        platform::ui::Color tone;
        std::function<void(const EmbyMediaItem&)> open;
        platform::ui::Node header;
        platform::ui::Node content;
        // Where the page stands after each scroll report (the watch tab builds the rows near it).
        std::function<void(const platform::ui::ScrollGeometry&)> onGeometry;
        // Brought into view when the page opens with no stored offset (the watch tab's last work).
        std::optional<std::string> restoreID;
        // A header that is only a heading (a library's or the search's title) takes no touches:
        // its box reaches over the page's first row, whose controls must answer.
        bool headerIsHeading = false;
        // The heading's stand-in (its text as drawn, without its identity): the page's first row
        // begins below its room, however many lines the heading takes.
        platform::ui::Node headingRoom;
        // The home's hero is still on its way (its entries not known yet, as opposed to known to
        // be none): the page keeps the hero's room, so the rows stand where the hero leaves them.
        bool heroPending = false;
    };
    explicit EmbyHeroViewport(Inputs inputs) : in_(std::move(inputs)) {}

    platform::ui::Node body() override;

    static constexpr double collapseDistance = 220;
    // min(max(offset / 220, 0), 1).
    static double collapseProgress(double offset);
    // min(max(width × 0.95, 370), 520); in a window of compact height (a phone on its side) at most
    // 70 % of the window's height, so the work's title and its button stand above the tab bar with
    // the first shelf's heading below them, and clear of the header above.
    static double heroHeight(double pageWidth, double windowHeight = std::numeric_limits<double>::infinity(),
                             bool compactHeight = false);
    // The offset the hero look follows for a scroll value: 0 when not finite, else clamped to 0...220.
    static double clampedOffset(double value);
    // At the top below 1 point.
    static bool isAtTop(double value) { return value < 1; }
    // The header's opacity: max(1 - offset / 100, 0); it takes touches below 80 points.
    static double headerOpacity(double offset);
    static bool headerTakesTouches(double offset) { return offset < 80; }
    // The scroll memory's key: the library id, or "home".
    static std::string memoryKey(const std::optional<std::string>& libraryID) { return libraryID.value_or("home"); }
    // The hero's room while its entries are not known: `height` of a quiet wash that runs into the
    // page's colour (`pageColour`) at its lower edge, with a small spinner, as a picture on its way
    // is drawn. It takes no touches and is not announced.
    static platform::ui::Node heroRoom(double height, platform::ui::Color pageColour);
    // The scroll view's geometry as the content sees it: its offset from the content's top
    // (`contentTop` in the scrolling page, now) and the content's own height (`toldTop`: where the
    // content began when the view measured its height).
    static platform::ui::ScrollGeometry ofContent(const platform::ui::ScrollGeometry& geometry, double contentTop,
                                                  double toldTop);

private:
    // One scroll report: the checkpoint, the clamped offset and the top flag (each written only
    // when it changed).
    void noteScroll(double value);

    Inputs in_;
    platform::ui::AppStorage<std::string> navigationStyle_{this, "varnu.navigation.style", "bottom"};
    platform::ui::State<double> offset_{this, 0};
    // The room the tab gives the page (points), as the page measured it; 0 until it has.
    platform::ui::State<double> roomWidth_{this, 0};
    platform::ui::State<double> roomHeight_{this, 0};
    // The window's size that room was measured in.
    platform::ui::State<double> roomWindowWidth_{this, 0};
    platform::ui::State<double> roomWindowHeight_{this, 0};
    platform::ui::StateObject<EmbyScrollCheckpoint> checkpoint_{this,
                                                                [] { return std::make_shared<EmbyScrollCheckpoint>(); }};
};

}  // namespace varnu
