#pragma once
// MediaPosterCard: the poster card of one Emby item: the poster through the poster cache (the
// film symbol when there is none), clipped to rounded corners, with the title line below. Its
// width follows the poster-size setting "varnu.ios.posterSize" ("small" 104 pt, "medium" 124,
// "large" 152, anything else as "medium"); the poster is 182/124 as tall as wide. The card has no
// action: hosts wrap it in a plain button. Main executor only.
#include <optional>
#include <string>
#include <string_view>

#include "Platform/UI/AppStorage.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/emby/model/EmbyMediaItem.h"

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

    platform::ui::Node body() override;

private:
    EmbyMediaItem item_;
    std::optional<std::string> displayTitle_;
    platform::ui::AppStorage<std::string> posterSize_;
};

}  // namespace varnu
