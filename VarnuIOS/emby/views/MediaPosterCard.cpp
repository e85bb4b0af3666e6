/*
 * Lays out a poster with a one-line title beneath it. The stored size text goes through
 * posterWidth(), and that one width sets the poster's height and limits both the title and the
 * whole card.
 */
#include "VarnuIOS/emby/views/MediaPosterCard.h"

#include "VarnuIOS/emby/views/CachedRemoteImage.h"
#include "VarnuIOS/shell/look/AppTheme.h"

namespace varnu {

using namespace platform::ui;

double MediaPosterCard::posterWidth(std::string_view posterSize) {
    if (posterSize == "small") return 104;
    if (posterSize == "large") return 152;
    return 124;
}

Node MediaPosterCard::body() {
    const double width = posterWidth(posterSize_.get());
    // The width is a double, so the division keeps its fraction: 124 gives 182, 104 about 152.6
    // and 152 about 223.1.
    const double height = width * 182 / 124;
    Node poster = view<CachedRemoteImage>(CachedRemoteImage::address(item_.posterURL), ContentMode::fill, "film");
    poster.frame(width, height)
        .clipShape(Shape::roundedRectangle(14, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(14, RoundedCornerStyle::continuous).stroke(AppTheme::line(), 1));
    Node title = Text(displayTitle_.value_or(item_.name));
    title.font(Font::caption().weight(Font::Weight::semibold))
        .foregroundStyle(AppTheme::ink())
        .lineLimit(1)
        .frame(FrameLimits{.maxWidth = width, .alignment = Alignment::leading()});
    Node card = VStack(HorizontalAlignment::leading, 7, {poster, title});
    // The rectangular content shape lets a host's button also take presses in the gap above the
    // title and beside a short one.
    card.frame(FrameLimits{.maxWidth = width, .alignment = Alignment::topLeading()}).contentShape(Shape::rectangle());
    return card;
}

}  // namespace varnu
