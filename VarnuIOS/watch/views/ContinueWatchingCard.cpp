/*
 * Builds a fixed-size card from one history entry, with the picture loaded by CachedRemoteImage
 * and the bar's length taken from progress(). The card holds no state of its own.
 */
#include "VarnuIOS/watch/views/ContinueWatchingCard.h"

#include <algorithm>

#include "VarnuIOS/look/AppPalette.h"
#include "VarnuIOS/watch/views/CachedRemoteImage.h"
#include "VarnuIOS/watch/views/TextLines.h"

namespace varnu {

using namespace platform::ui;

// The cast to double keeps the fraction: 1,800,000 of 7,200,000 ms gives 0.25, a bar 55 wide. A
// position past the end gives 1, a negative one 0.
double ContinueWatchingCard::progress(const EmbyHistoryEntry& entry) {
    if (entry.durationMilliseconds < 1) return 0;
    const double fraction = static_cast<double>(entry.positionMilliseconds) /
                            static_cast<double>(entry.durationMilliseconds);
    return std::clamp(fraction, 0.0, 1.0);
}

Node ContinueWatchingCard::body() {
    constexpr double width = 220, height = 124;
    const EmbyMediaItem& item = entry_.item;
    // With both addresses empty, address() returns none and the image view shows its placeholder
    // symbol.
    const std::string& address = item.backdropURL.empty() ? item.posterURL : item.backdropURL;
    Node image = view<CachedRemoteImage>(CachedRemoteImage::address(address), ContentMode::fill, "play.rectangle.fill");
    image.frame(width, height).clipShape(Shape::rectangle());
    Node badge = Image("play.fill");
    badge.font(Font::headline())
        .foregroundStyle(Color::white())
        .frame(42, 42)
        .background(Color::black().opacity(0.55))
        .clipShape(Shape::circle());
    Node bar = Rectangle();
    bar.fill(AppPalette::accent()).frame(width * progress(entry_), 4).accessibilityIdentifier("continueCard.progress");
    // The stack aligns to the bottom left for the bar's sake, so the badge sits in a full-size
    // stack of its own to stay centred. The bar comes last, above the picture, and the clip below
    // rounds its corner.
    Node artwork = ZStack(Alignment::bottomLeading(),
                          {Fill(AppPalette::softFill()), image, ZStack({badge}).frame(width, height), bar});
    artwork.frame(width, height).clipShape(Shape::roundedRectangle(12, RoundedCornerStyle::continuous));
    Node title = Text(item.displayTitle());
    title.font(Font::caption().weight(Font::Weight::semibold)).foregroundStyle(AppPalette::primaryText()).lineLimit(1);
    fixedLines(title);
    Node card = VStack(HorizontalAlignment::leading, 7, {artwork, title});
    card.frame(width, std::nullopt, Alignment::leading());
    return card;
}

}  // namespace varnu
