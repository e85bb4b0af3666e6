/*
 * Draws a game's artwork from colours and a symbol instead of loading a picture, and sets it
 * behind lobby cards and channel banners. An image name selects a row of the look table, and both
 * the lobby artwork and the banner go through the same picture function. That function fills
 * whatever space it is offered, so its callers decide the size.
 */
#include "VarnuIOS/games/views/GameArtwork.h"

#include "VarnuIOS/games/views/GameTheme.h"

namespace varnu {

using namespace platform::ui;

namespace {

struct ArtworkLook {
    const char* imageName;
    // The wash's colour in each appearance. The light ones are pale enough that the theme's
    // secondary text, accent and gold laid over them keep 4.5:1.
    std::uint32_t light, dark;
    const char* symbol;
};

// The names are matched whole and case-sensitively, and the banner builds its name as "GameBanner"
// plus the game's key, so a new game needs a row spelled that way.
constexpr ArtworkLook artworkLooks[] = {
    {"GameBannerZhajinhua", 0xFBEDEB, 0x5A1F22, "suit.spade.fill"},
    {"GameBannerShowhand", 0xF2EFFA, 0x2E2357, "rectangle.stack.fill"},
    {"GameBannerTenhalf", 0xE2F4F1, 0x0F4A48, "10.circle"},
    {"GameBannerLucky", 0xFAF0D8, 0x5A4310, "sparkles"},
    {"GameBannerHorse", 0xE6F4E2, 0x21461C, "figure.equestrian.sports"},
    {"GameBannerDice", 0xE9F1FA, 0x1C3556, "dice.fill"},
    {"GameBannerScratch", 0xFCEEE2, 0x5B3316, "square.grid.3x3.fill"},
    {"GameBannerTexas", 0xE8F3ED, 0x0F3D2A, "suit.club.fill"},
};

}  // namespace

Node GameLobbyArtwork::picture(const std::string& imageName) {
    // Stays null for a name that is not in the table; the picture then falls back to the theme's
    // field colour and has no symbol.
    const ArtworkLook* look = nullptr;
    for (const auto& candidate : artworkLooks)
        if (imageName == candidate.imageName) look = &candidate;
    const Color wash = look ? Color::adaptive(look->light, look->dark) : GameTheme::field();
    Node base = Fill(LinearGradient::colors({GameTheme::card(), wash.opacity(0.85), wash}, UnitPoint::topLeading(),
                                            UnitPoint::bottomTrailing()));
    std::vector<Node> layers{base};
    if (look) {
        // The offset pushes the large, faint symbol 24 points right and 18 down, past the corner;
        // the rectangular clip below trims what sticks out.
        Node mark = Image(look->symbol);
        mark.font(Font::system(120, Font::Weight::bold)).foregroundStyle(GameTheme::primaryText().opacity(0.07)).offset(24, 18);
        Node corner = ZStack(Alignment::bottomTrailing(), {mark});
        corner.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::bottomTrailing()});
        layers.push_back(corner);
    }
    Node artwork = ZStack(std::move(layers));
    // The artwork is decoration, so it is hidden from assistive technology.
    artwork.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity}).clipShape(Shape::rectangle()).accessibilityHidden(true);
    return artwork;
}

Node GameLobbyArtwork::body() { return picture(gameBannerImageName(entry_)); }

Node GameArtworkCard::body(Node content, GameLobbyEntry entry) {
    // As a background the artwork takes the content's size and never stretches the card. The clip
    // follows so that it rounds the artwork too.
    content.background(view<GameLobbyArtwork>(entry))
        .clipShape(Shape::roundedRectangle(24, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(24, RoundedCornerStyle::continuous).stroke(GameTheme::hairline(), 1));
    return content;
}

Node GameChannelBanner::body() {
    const bool dark = environment().colorScheme == ColorScheme::dark;
    const std::string name = displayName(game_);
    Node title = Text(name);
    title.font(Font::system(30, Font::Weight::bold, Font::Design::rounded)).foregroundStyle(GameTheme::primaryText());
    if (dark) title.shadow(Color::black().opacity(0.5), 6);
    Node band = HStack({title, Spacer()});
    // The wash fades out towards the trailing side, keeping the title legible while the symbol in
    // that corner stays visible.
    band.padding(24)
        .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::leading()})
        .background(LinearGradient::colors({(dark ? Color::black() : Color::white()).opacity(0.65), Color::clear()},
                                           UnitPoint::leading(), UnitPoint::trailing()));
    Node banner = ZStack(Alignment::leading(), {GameLobbyArtwork::picture("GameBanner" + game_), band});
    if (environment().verticalSizeClass == UserInterfaceSizeClass::compact) {
        // A phone on its side: the banner keeps to a low band across the page, so the game itself
        // stands in the first screen below it.
        banner.frame(
            FrameLimits{.maxWidth = infinity, .minHeight = compactBannerHeight, .maxHeight = compactBannerHeight});
    } else {
        // The height follows the width at 3.6 to 1 up to a limit of 260: a width of 360 gives 100,
        // and the limit is reached at 936.
        banner.aspectRatio(3.6, ContentMode::fit).frame(FrameLimits{.maxHeight = 260});
    }
    // Clipped after sizing, so the corners are those of the final band.
    banner.clipShape(Shape::roundedRectangle(20, RoundedCornerStyle::continuous)).accessibilityLabel(name + "游戏频道");
    return banner;
}

}  // namespace varnu
