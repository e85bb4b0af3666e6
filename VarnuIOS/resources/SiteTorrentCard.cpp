/*
 * Draws one torrent as a card, with the poster and promotion in a narrow left column and the texts
 * in a right column that takes the remaining width. Lines whose text may be missing are mostly
 * added only when there is something to show. Selection is drawn from a value the card is given
 * and not changed here. When the card appears, a task asks the model to resolve the torrent's
 * poster.
 */
#include "VarnuIOS/resources/SiteTorrentCard.h"

#include "Platform/Concurrency/Task.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/resources/MobilePosterPreview.h"
#include "VarnuIOS/resources/SitePosterImage.h"
#include "VarnuIOS/site/SiteResourceGrouping.h"
#include "VarnuIOS/site/SiteResourceModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

// The separator appears only between two texts that are present: "A" and "B" give "A · B", an
// empty subtitle gives "B", and an empty category leaves the subtitle alone.
std::string SiteTorrentCard::subtitleAndCategory(const SiteTorrent& torrent) {
    std::string line = torrent.subtitle;
    if (!torrent.category.empty()) line += (line.empty() ? "" : " · ") + torrent.category;
    return line;
}

// Zero counts are written out too: 12, 0 and 40 give "做种 12 · 下载 0 · 完成 40".
std::string SiteTorrentCard::swarmLine(const SiteTorrent& torrent) {
    return "做种 " + std::to_string(torrent.seeders) + " · 下载 " + std::to_string(torrent.leechers) + " · 完成 " +
           std::to_string(torrent.completed);
}

Node SiteTorrentCard::body() {
    auto model = environmentObject<SiteResourceModel>();
    const ColorScheme scheme = environment().colorScheme;
    const std::string id = std::to_string(torrent_.id);

    Node poster = view<SitePosterImage>(torrent_.posterURL, std::string("film.stack"), false, ContentMode::fill);
    poster.frame(82, 112)
        .clipShape(Shape::roundedRectangle(14, RoundedCornerStyle::continuous))
        .accessibilityIdentifier("resource.card.poster." + id);
    // The preview wraps the finished poster, so it comes after the frame, clip and identifier, and
    // its result takes the poster's place in the column.
    poster = mobilePosterPreview(poster, torrent_.posterURL);
    std::vector<Node> left{poster};
    if (!torrent_.promotion.empty()) {
        left.push_back(Text(torrent_.promotion).font(Font::caption().bold()).foregroundStyle(AppTheme::gold()));
    }
    Node leftColumn = VStack(HorizontalAlignment::center, 6, std::move(left));
    // The same width as the poster, so a long promotion text cannot widen the column and push the
    // titles out of line between cards.
    leftColumn.frame(82);

    std::vector<Node> lines;
    lines.push_back(Text(torrent_.title).font(Font::headline()).foregroundStyle(AppTheme::ink()).lineLimit(3));
    // The name and the cast are both derived from the subtitle; when either comes out empty its
    // line is left out, leaving no bare label or gap.
    if (std::string name = SiteResourceGrouping::displaySubtitle(torrent_.subtitle); !name.empty()) {
        lines.push_back(Text("中文名：" + name).font(Font::caption()).foregroundStyle(AppTheme::accent()).lineLimit(1));
    }
    if (std::string cast = SiteResourceGrouping::castLine(torrent_.subtitle); !cast.empty()) {
        lines.push_back(
            Text("主演：" + cast).font(Font::caption2()).foregroundStyle(AppTheme::inkMuted()).lineLimit(1));
    }
    lines.push_back(Text(subtitleAndCategory(torrent_))
                        .font(Font::subheadline())
                        .foregroundStyle(AppTheme::inkMuted())
                        .lineLimit(2));
    lines.push_back(
        HStack({Text(torrent_.size).font(Font::caption()).foregroundStyle(AppTheme::inkMuted()), Spacer()}));
    // One line: the row's texts shrink to 0.7 of their size before they are cut.
    std::vector<Node> swarm{Text(swarmLine(torrent_)).lineLimit(1).minimumScaleFactor(0.7)};
    if (!torrent_.published.empty()) {
        // The time takes what the figures leave, cut at its end when that is too little.
        swarm.push_back(Text(torrent_.published)
                            .lineLimit(1)
                            .minimumScaleFactor(0.7)
                            .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()}));
    }
    Node swarmRow = HStack(VerticalAlignment::center, 8, std::move(swarm));
    swarmRow.font(Font::caption2()).foregroundStyle(AppTheme::inkMuted()).lineLimit(1).minimumScaleFactor(0.7);
    lines.push_back(swarmRow);
    Node rightColumn = VStack(HorizontalAlignment::leading, 8, std::move(lines));
    rightColumn.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});

    Node card = HStack(VerticalAlignment::top, 14, {leftColumn, rightColumn});
    card.padding(16)
        .background(appCardSurface(scheme))
        .clipShape(Shape::roundedRectangle(20, RoundedCornerStyle::continuous));
    card = lightCardDepth(card);
    // The outline is laid over the clipped card, and its colour is the only visible sign of
    // selection; the trait below tells assistive technology the same.
    card.overlay(RoundedRectangle(20, RoundedCornerStyle::continuous)
                     .stroke(selected_ ? AppTheme::accent() : AppTheme::line(), 1))
        .accessibilityIdentifier("resource.card." + id);
    if (selected_) card.accessibilityAddTraits("isSelected");
    // Tied to the torrent's id, so a card that is given another torrent starts again for that one.
    // The closure keeps its own copy of the torrent for the length of the wait.
    card.task(AnyEquatable(torrent_.id), TaskPriority::userInitiated,
              [model, torrent = torrent_]() -> Task<void> { co_await model->resolvePoster(torrent); });
    return card;
}

}  // namespace varnu
