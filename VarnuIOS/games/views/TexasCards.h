#pragma once
// The Texas table's cards, drawn by the felt's centre and the Texas screens.
//
// TexasPlayingCard: one card, 24 × 31 points times `scale`: a white face with the rank over the
// suit symbol (red for a red card, black otherwise), or a deep teal back with the gold monogram
// "V" (`faceDown`, and always without a card). A tilted card turns by −2 … 2 degrees, the same for
// the same id while the app runs.
//
// TexasCardRow: `slots` places 4 points apart: the given cards in order (each face up or down as it
// says), then backs for the places without a card; cards past the last place are not shown.
//
// TexasCommunityReadout: the centre of the Texas felt: "公牌 · " and the phase, the five board
// places and "奖池 " with the pot grouped. Its cards grow to 1.8 on a felt 600 points wide or
// more (without a width: on a screen of regular width or unknown size class). Main executor only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/EnvironmentValues.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/model/portal/PortalGameCard.h"

namespace varnu {

class TexasPlayingCard : public platform::ui::View {
public:
    TexasPlayingCard(std::optional<PortalGameCard> card, bool faceDown, double scale, bool tilted)
        : card_(std::move(card)), faceDown_(faceDown), scale_(scale), tilted_(tilted) {}
    platform::ui::Node body() override;

    // The face's font size, max(8 × scale, 4), and the monogram's, max(9 × scale, 5).
    static double rankFontSize(double scale);
    static double monogramFontSize(double scale);

private:
    std::optional<PortalGameCard> card_;
    bool faceDown_;
    double scale_;
    bool tilted_;
};

class TexasCardRow : public platform::ui::View {
public:
    TexasCardRow(std::vector<PortalGameCard> cards, int slots, double scale)
        : cards_(std::move(cards)), slots_(slots), scale_(scale) {}
    platform::ui::Node body() override;

private:
    std::vector<PortalGameCard> cards_;
    int slots_;
    double scale_;
};

class TexasCommunityReadout : public platform::ui::View {
public:
    TexasCommunityReadout(std::vector<PortalGameCard> cards, std::int64_t pot, std::string phase,
                          std::optional<double> availableWidth)
        : cards_(std::move(cards)), pot_(pot), phase_(std::move(phase)), availableWidth_(availableWidth) {}
    platform::ui::Node body() override;

    // 1.0 under 600 points of width, else 1.8; without a width 1.0 only on a compact screen.
    static double cardScale(std::optional<double> availableWidth,
                            std::optional<platform::ui::UserInterfaceSizeClass> sizeClass);

private:
    std::vector<PortalGameCard> cards_;
    std::int64_t pot_;
    std::string phase_;
    std::optional<double> availableWidth_;
};

}  // namespace varnu
