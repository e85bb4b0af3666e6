/*
 * Builds the landscape card, the continue-watching button and the portrait poster from records
 * handed in by the caller. The static functions turn an update, a history entry or an item into
 * plain texts and numbers, and the body methods only lay those out. The resume button wraps a
 * landscape card filled by resume and reports clicks and menu choices through its open action.
 * Position and duration values come from servers, so the helpers clamp them or fall back to
 * neutral text before they are shown.
 */
#include "VarnuIOS/watch/multiemby/MobileMultiEmbyCard.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/multiemby/MobileEmbyWorkIdentity.h"
#include "VarnuIOS/player/screen/PlayerGestureHUD.h"
#include "VarnuIOS/watch/views/CachedRemoteImage.h"
#include "VarnuIOS/watch/views/EmbyLandscapeImage.h"

namespace varnu {

using namespace platform::ui;

// --- The landscape card -------------------------------------------------------------------------------

MobileMultiEmbyCardFields MobileMultiEmbyCard::update(const MobileEmbyUpdate& update) {
    // The series name is preferred as title because the episode label already stands in the
    // subtitle. With three new episodes the subtitle gains " · 3 集更新"; with one it stays the bare
    // label.
    const EmbyMediaItem& item = update.source.item;
    std::string subtitle = embyEpisodeLabel(item);
    if (update.episodes > 1) subtitle += " · " + std::to_string(update.episodes) + " 集更新";
    return {update.source, update.serverBadge(), !item.seriesName.empty() ? item.seriesName : item.groupingTitle(),
            std::move(subtitle), std::nullopt};
}

// Position over duration, limited at both ends: 30000 of 120000 ms gives 0.25, 150000 of 120000
// gives 1, and a negative position gives 0.
double MobileMultiEmbyCard::playedFraction(const EmbyHistoryEntry& entry) {
    // Keeps a zero or negative duration out of the division below.
    if (entry.durationMilliseconds < 1) return 0;
    const double value = static_cast<double>(entry.positionMilliseconds) /
                         static_cast<double>(entry.durationMilliseconds);
    if (std::isnan(value) || value < 0) return 0;
    return std::min(value, 1.0);
}

// Subtracts position from duration: 120000 less 90000 leaves 30000 ms to format. A position at or
// past the end leaves nothing positive and gives "可继续", as does a difference that does not fit in
// 64 bits, which a plain signed subtraction would leave undefined.
std::string MobileMultiEmbyCard::remainingText(const EmbyHistoryEntry& entry) {
    std::int64_t remaining = 0;
    // Positions from a server are not trusted to stay in range.
    if (__builtin_sub_overflow(entry.durationMilliseconds, entry.positionMilliseconds, &remaining)) return "可继续";
    return remaining >= 1 ? "剩余 " + playbackTimeText(remaining) : "可继续";
}

// The progress is set even when it is 0, so an entry without a usable duration shows an empty bar
// rather than none.
MobileMultiEmbyCardFields MobileMultiEmbyCard::resume(const MobileEmbyResume& row) {
    return {row.source, mobileEmbyServerLabel(row.source.account), row.entry.item.displayTitle(),
            remainingText(row.entry), playedFraction(row.entry)};
}

Node MobileMultiEmbyCard::body() {
    Node art = view<EmbyLandscapeImage>(fields.source.item, 360);
    art.frame(width, height);

    // The order of the modifiers matters: the first padding lies inside the capsule, around the
    // text, and the one after the background moves the whole capsule away from the card's corner.
    Node badge = Text(fields.badge);
    badge.font(Font::caption2().bold())
        .lineLimit(1)
        .foregroundStyle(Color::white())
        .padding(EdgeInsets{3, 6, 3, 6})
        .background(Color::black().opacity(0.7), Shape::capsule(RoundedCornerStyle::continuous))
        .padding(EdgeInsets{6, 0, 0, 6})
        .accessibilityIdentifier("multiCard.badge");

    std::vector<Node> lines{Text(fields.title).font(Font::caption().bold()).lineLimit(1),
                            Text(fields.subtitle).font(Font::caption2()).lineLimit(1)};
    // Tests whether a value is present, not whether it is above zero.
    if (fields.progress) {
        Node bar = ProgressView(*fields.progress);
        bar.tint(AppTheme::accent()).accessibilityLabel("播放进度").accessibilityIdentifier("multiCard.progress");
        lines.push_back(std::move(bar));
    }
    // Stretched to the full width before the gradient is applied, so the fade spans the card even
    // under short texts.
    Node block = VStack(HorizontalAlignment::leading, 2, std::move(lines));
    block.foregroundStyle(Color::white())
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .padding(7)
        .background(LinearGradient::colors({Color::clear(), Color::black().opacity(0.93)}, UnitPoint::top(),
                                           UnitPoint::bottom()));

    // The text block lies over the artwork and the badge over both. The clip comes last so that
    // the rounded corners cut all three.
    Node card = ZStack(Alignment::bottomLeading(), {art, block});
    card.overlay(badge, Alignment::topTrailing())
        .frame(width, height)
        .clipShape(Shape::roundedRectangle(11, RoundedCornerStyle::continuous));
    return card;
}

// --- The continue-watching card ------------------------------------------------------------------------

std::string MobileMultiEmbyResumeCard::alternativeTitle(const MobileEmbyResume& alternative) {
    return "从 " + mobileEmbyServerLabel(alternative.source.account) + " 续播";
}

bool MobileMultiEmbyResumeCard::sameInputs(const View& previous) const {
    auto* before = dynamic_cast<const MobileMultiEmbyResumeCard*>(&previous);
    return before && before->row == row;
}

Node MobileMultiEmbyResumeCard::body() {
    // The handlers hold their own copies of the action, source and position, so they do not refer
    // back to this view.
    auto act = open;
    const MobileEmbySource source = row.source;
    const std::int64_t position = row.entry.positionMilliseconds;
    Node card = Button(view<MobileMultiEmbyCard>(MobileMultiEmbyCard::resume(row)), [act, source, position] {
        if (act) act(MobileMultiEmbyDestination::play(source, position));
    });
    card.buttonStyle("plain");
    std::vector<Node> menu;
    // Each alternative resumes at the position saved in its own entry, which may differ from that
    // of the main row.
    for (const auto& alternative : row.alternatives) {
        const MobileEmbySource elsewhere = alternative.source;
        const std::int64_t at = alternative.entry.positionMilliseconds;
        Node entry = Button(alternativeTitle(alternative), [act, elsewhere, at] {
            if (act) act(MobileMultiEmbyDestination::play(elsewhere, at));
        });
        entry.id(alternative.id());
        menu.push_back(std::move(entry));
    }
    // A row known on one server alone gets no context menu at all.
    if (!menu.empty()) card.contextMenu(std::move(menu));
    return card;
}

// --- The poster ------------------------------------------------------------------------------------------

std::optional<std::string> MobileMultiEmbyPoster::badgeText(const EmbyMediaItem& item, std::int64_t versions) {
    // The type is compared without regard to case. For series and episodes the number of versions
    // is ignored.
    if (platform::lowercased(item.type) == "series" || item.isEpisode()) {
        // The set drops repeats: seasons 0, 1, 1, 2 leave 1 and 2 and give "剧集 · 2 季", while 1 and
        // 2024 leave a single season and give plain "剧集".
        std::set<std::int64_t> seasons;
        for (std::int64_t season : item.catalogSeasonNumbers.value_or(std::vector<std::int64_t>{})) {
            if (season >= 1 && season <= 1899) seasons.insert(season);
        }
        if (seasons.size() < 2) return std::string("剧集");
        return "剧集 · " + std::to_string(seasons.size()) + " 季";
    }
    // A single version is the normal case and gets no badge; 3 gives "3 版本".
    if (versions < 2) return std::nullopt;
    return std::to_string(versions) + " 版本";
}

// Zero and negative years count as unknown.
std::string MobileMultiEmbyPoster::yearText(const EmbyMediaItem& item) {
    return item.year >= 1 ? std::to_string(item.year) : std::string("—");
}

Node MobileMultiEmbyPoster::body() {
    Node art = view<CachedRemoteImage>(CachedRemoteImage::address(item.posterURL), ContentMode::fill, "film.fill");
    // The picture fills its frame and may spill over it, so it is cut to the frame before the
    // badge is laid on top.
    art.frame(width, artworkHeight).clipShape(Shape::rectangle());
    if (const auto badge = badgeText()) {
        Node mark = Text(*badge);
        mark.font(Font::caption2().bold())
            .foregroundStyle(Color::white())
            .padding(5)
            .background(Color::black().opacity(0.7), Shape::capsule(RoundedCornerStyle::continuous))
            .padding(EdgeInsets{5, 0, 0, 5})
            .accessibilityIdentifier("multiPoster.badge");
        art.overlay(mark, Alignment::topTrailing());
    }
    // Rounds the corners after the overlay, so the badge is clipped together with the picture.
    art.clipShape(Shape::roundedRectangle(9, RoundedCornerStyle::continuous));

    // A title given by the caller wins over the item's own name.
    Node name = Text(title.value_or(item.name));
    name.lineLimit(1).font(Font::caption().bold()).foregroundStyle(AppTheme::ink());
    Node year = Text(yearText(item));
    year.font(Font::caption2()).foregroundStyle(AppTheme::inkMuted());
    Node poster = VStack(HorizontalAlignment::leading, 5, {art, name, year});
    poster.frame(width, std::nullopt, Alignment::leading());
    return poster;
}

}  // namespace varnu
