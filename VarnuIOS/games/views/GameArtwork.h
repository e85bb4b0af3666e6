#pragma once
// The lobby's artwork. GameLobbyArtwork fills the space it is given with the entry's picture (the
// image named "GameBanner" + the game word; drawn in code here, as the app has no picture bundle:
// the game's colours as a diagonal wash with its symbol large and faint), hidden from
// accessibility. GameArtworkCard puts it behind a card's content, clipped to a continuous
// rounded rectangle of radius 24 with a 1-point hairline border. GameChannelBanner is the banner
// at the top of a game channel (3.6 : 1, at most 260 high; a band 96 high across the page on a
// window of compact height) with the game's name over a gradient.
// Main executor only.
#include <string>

#include "Platform/UI/ColorScheme.h"
#include "Platform/UI/Node.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/games/model/GameLobbyEntry.h"

namespace varnu {

class GameLobbyArtwork : public platform::ui::View {
public:
    explicit GameLobbyArtwork(GameLobbyEntry entry) : entry_(entry) {}
    platform::ui::Node body() override;

    // The picture named `imageName` ("GameBannerTexas", ...); a name outside the lobby draws the
    // neutral wash.
    static platform::ui::Node picture(const std::string& imageName);

private:
    GameLobbyEntry entry_;
};

// The artwork card modifier: `content` over the entry's artwork, clipped and bordered.
struct GameArtworkCard {
    static platform::ui::Node body(platform::ui::Node content, GameLobbyEntry entry);
};

class GameChannelBanner : public platform::ui::View {
public:
    explicit GameChannelBanner(std::string game) : game_(std::move(game)) {}
    platform::ui::Node body() override;

    static constexpr double compactBannerHeight = 96;

    static std::string imageName(GameLobbyEntry entry) { return gameBannerImageName(entry); }
    static std::string displayName(const std::string& game) { return gameBannerDisplayName(game); }

private:
    std::string game_;
};

}  // namespace varnu
