/*
 * Stacks a fixed-size picture over two or three single lines of text to make the card of a
 * favourite group. The picture comes from EmbyLandscapeImage, which loads it by itself, while the
 * texts are read from the group and its first item at each body run.
 */
#include "VarnuIOS/watch/views/FavoriteLandscapeCard.h"

#include "VarnuIOS/look/AppPalette.h"
#include "VarnuIOS/watch/views/EmbyLandscapeImage.h"
#include "VarnuIOS/watch/views/TextLines.h"

namespace varnu {

using namespace platform::ui;

Node FavoriteLandscapeCard::body() {
    constexpr double width = 220, height = 124;
    // Must stay ahead of front(), which is undefined on an empty vector.
    if (group_.items.empty()) return EmptyView();
    const EmbyMediaItem& first = group_.items.front();
    // 360 is the height asked of the server, not the height drawn; it is a size bucket of its own,
    // so the address carries exactly that number.
    Node image = view<EmbyLandscapeImage>(first, 360);
    image.frame(width, height).clipShape(Shape::rectangle());
    Node artwork = ZStack({Fill(AppPalette::softFill()), image});
    artwork.frame(width, height).clipShape(Shape::roundedRectangle(12, RoundedCornerStyle::continuous));
    // The artwork has to stay at index 0, because the loop below treats whatever follows it as
    // text.
    std::vector<Node> lines{artwork,
                            Text(group_.title())
                                .font(Font::caption().weight(Font::Weight::semibold))
                                .foregroundStyle(AppPalette::primaryText())
                                .lineLimit(1),
                            Text(first.year >= 1 ? std::to_string(first.year) : first.type)
                                .font(Font::caption2())
                                .foregroundStyle(AppPalette::mutedText())
                                .lineLimit(1)};
    if (group_.items.size() > 1) {
        lines.push_back(Text(group_.subtitle())
                            .font(Font::caption2())
                            .foregroundStyle(AppPalette::accent())
                            .lineLimit(1)
                            .accessibilityIdentifier("favoriteCard.subtitle"));
    }
    // Starts at 1 to pass over the artwork, whose height its frame has already set.
    for (std::size_t i = 1; i < lines.size(); ++i) fixedLines(lines[i]);
    Node card = VStack(HorizontalAlignment::leading, 7, std::move(lines));
    card.frame(width, std::nullopt, Alignment::leading());
    return card;
}

}  // namespace varnu
