#pragma once
// MediaPosterCard: the portrait card of one Emby item: the poster through the poster cache over the
// soft placeholder colour (a stack symbol for items to browse, a play symbol for items to play
// while there is none), clipped to rounded corners; the title (at most two lines) and a line with
// the year, else "浏览" or "播放". Its width follows the poster-size setting "varnu.ios.posterSize"
// ("small" 104 pt, "medium" 124, "large" 152, anything else as "medium"); the poster is 182/124 as
// tall as wide. While shown, a task asks the outside metadata service for a supplement of an item
// the server describes poorly: its poster replaces the server's, its title the item's name (a
// given display title always wins). No action: hosts wrap it in a plain button. Main executor only.
#include <optional>
#include <string>
#include <string_view>

#include "Platform/UI/AppStorage.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/emby/library/EmbyMetadataFallback.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

class MediaPosterCard : public platform::ui::View {
public:
    static constexpr const char* posterSizeKey = "varnu.ios.posterSize";

    // `displayTitle` replaces the item's name; `settings`: the store of the poster-size setting
    // (null: the standard one).
    MediaPosterCard(EmbyMediaItem item, std::optional<std::string> displayTitle,
                    platform::UserDefaults* settings = nullptr)
        : item_(std::move(item)),
          displayTitle_(std::move(displayTitle)),
          posterSize_(this, posterSizeKey, "medium", settings) {}

    // The poster's width in points for a poster-size text.
    static double posterWidth(std::string_view posterSize);
    // The second line: the year from 1 on, else "浏览" for an item to browse, else "播放".
    static std::string subtitle(const EmbyMediaItem& item);
    // The card's height in points at a poster width for a title: the poster, the title's lines and
    // the year line with the card's spacing. A grid lays its rows out by their tallest cards with
    // this before any is drawn. The title takes two lines when its width, reckoned from its
    // characters (a full-width one an em, any other a wide letter's), passes the poster's: a title
    // near the width is given its second line rather than run over the row below.
    static double cardHeight(double posterWidth, std::string_view title);

    platform::ui::Node body() override;

private:
    EmbyMediaItem item_;
    std::optional<std::string> displayTitle_;
    platform::ui::AppStorage<std::string> posterSize_;
    platform::ui::State<std::optional<EmbySupplement>> supplement_{this, std::nullopt};
};

}  // namespace varnu
