/*
 * Draws an item's poster, title and year line at a width taken from the stored size setting, and
 * reckons the same card's height without drawing it. The first body run uses the server's data;
 * its task may then fill supplement_, and the next run prefers what was found there.
 */
#include "VarnuIOS/watch/views/MediaPosterCard.h"

#include "Platform/Concurrency/Task.h"
#include "VarnuIOS/look/AppPalette.h"
#include "VarnuIOS/look/LineWidth.h"
#include "VarnuIOS/settings/appearance/IOSPosterSize.h"
#include "VarnuIOS/watch/views/CachedRemoteImage.h"
#include "VarnuIOS/watch/views/TextLines.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

// The text becomes a size value first; the varnu:: prefix reaches the free function that this
// method's own name hides.
double MediaPosterCard::posterWidth(std::string_view posterSize) {
    return varnu::posterWidth(posterSizeFromRawValue(posterSize));
}

namespace {

// The card's text: the title in the caption font (12 points), the year line in the second caption
// font (11 points), their lines fixed (`fixedLines`), 7 points apart from the poster and from each
// other.
constexpr double titleSize = 12, yearSize = 11, cardSpacing = 7;

}  // namespace

// Has to mirror body: the same 182 to 124 shape, the same gaps and the same fonts, or a grid's
// rows would be laid out at wrong heights. At width 124 the poster is 182 high, and 7 + one title
// line + 7 + the year line come on top; a title estimated wider than 124 adds one more title line.
double MediaPosterCard::cardHeight(double posterWidth, std::string_view title) {
    const int titleLines = estimatedLineWidth(title, titleSize, 0.7) > posterWidth ? 2 : 1;
    return posterWidth * 182 / 124 + cardSpacing + titleLines * lineHeight(titleSize) + cardSpacing +
           lineHeight(yearSize);
}

std::string MediaPosterCard::subtitle(const EmbyMediaItem& item) {
    if (item.year >= 1) return std::to_string(item.year);
    return item.isContainerType() ? "浏览" : "播放";
}

Node MediaPosterCard::body() {
    const double width = posterWidth(posterSize_.get());
    const double height = width * 182 / 124;
    const auto& supplement = supplement_.get();
    // A supplement may come without a poster; its empty text must not displace the server's
    // address.
    const std::string& posterText = supplement && !supplement->poster.empty() ? supplement->poster : item_.posterURL;

    Node poster = view<CachedRemoteImage>(CachedRemoteImage::address(posterText), ContentMode::fill,
                                          item_.isContainerType() ? "rectangle.stack" : "play.fill");
    poster.frame(width, height);
    Node artwork = ZStack({Fill(AppPalette::softFill()), poster});
    artwork.frame(width, height).clipShape(Shape::roundedRectangle(12, RoundedCornerStyle::continuous));

    std::string titleText = item_.name;
    // The given title is asked first, then the supplement's, and the item's own name remains when
    // neither is there.
    if (displayTitle_) titleText = *displayTitle_;
    else if (supplement && supplement->title) titleText = *supplement->title;
    Node title = Text(std::move(titleText));
    title.font(Font::caption().weight(Font::Weight::semibold))
        .foregroundStyle(AppPalette::primaryText())
        .lineLimit(2)
        .multilineTextAlignment(TextAlignment::leading);
    fixedLines(title);
    Node line = Text(subtitle(item_));
    line.font(Font::caption2()).foregroundStyle(AppPalette::mutedText()).lineLimit(1);
    fixedLines(line);

    // The spacing of 7 is the value of cardSpacing, which cardHeight counts twice.
    Node card = VStack(HorizontalAlignment::leading, 7, {artwork, title, line});
    card.frame(width, std::nullopt, Alignment::topLeading()).contentShape(Shape::rectangle());
    auto slot = supplement_.binding();
    const EmbyMediaItem item = item_;
    card.task(item_.id, TaskPriority::userInitiated, [slot, item]() -> Task<void> {
        auto fallback = EmbyMetadataFallback::shared();
        if (!fallback->needsSupplement(item)) co_return;
        auto found = co_await fallback->supplement(item);
        // The search may end after the card's task was cancelled; its result is then dropped
        // instead of written to the state.
        if (platform::isCancelled()) co_return;
        slot.set(std::move(found));
    });
    return card;
}

}  // namespace varnu
