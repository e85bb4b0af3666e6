/*
 * Builds one torrent card as a column of lines, top to bottom, leaving out the poster, description
 * and found time when the notice has none. The promotion line is worked out from the clock at each
 * build, so it goes stale by itself. A task on the card changes tick_ once a minute, and body()
 * reads tick_ so that the change builds the card again with a fresh time.
 */
#include "VarnuIOS/chatroom/ChatNeighbours.h"

#include <chrono>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Sleep.h"
#include "VarnuIOS/chatroom/ChatNotices.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/resources/SitePosterImage.h"
#include "VarnuIOS/session/AppModel.h"
#include "VarnuIOS/site/SiteSettings.h"

namespace varnu {

using namespace platform::ui;

Node TorrentNoticeCard::body() {
    auto app = environmentObject<AppModel>();
    (void)tick_.get();
    const SiteSettings& site = SiteSettings::standard();
    const PortalTorrentNotice& t = torrent_;
    std::vector<Node> lines;
    // Without an accepted poster URL the card simply starts at the pinned heading. Equal least and
    // greatest heights hold the picture at 150 points whatever its own shape.
    if (auto poster = site.safePosterURL(t.posterUrl)) {
        Node image = view<SitePosterImage>(poster->absoluteString(), "photo", true, ContentMode::fill);
        image.frame(FrameLimits{.maxWidth = infinity, .minHeight = 150, .maxHeight = 150})
            .clipShape(Shape::roundedRectangle(10, RoundedCornerStyle::continuous))
            .accessibilityHidden(true);
        lines.push_back(image);
    }
    lines.push_back(Text("📌 Varnu 置顶" + std::to_string(t.pinnedLevel) + "新种")
                        .font(Font::caption().bold())
                        .foregroundStyle(AppTheme::gold()));
    lines.push_back(Text(t.title).font(Font::subheadline().bold()).textSelectionEnabled());
    // The separator goes in only once something stands before it, so an empty part leaves no stray
    // dot: "Film", "" and "4 GB" give "Film · 4 GB".
    std::string facts;
    for (const std::string* part : {&t.category, &t.quality, &t.sizeText}) {
        if (part->empty()) continue;
        if (!facts.empty()) facts += " · ";
        facts += *part;
    }
    lines.push_back(Text(facts).font(Font::caption()).foregroundStyle(AppTheme::muted()).textSelectionEnabled());
    // Seconds since the clock's epoch, fraction kept, from the same clock the minute task sleeps
    // on.
    const double now = std::chrono::duration<double>(app->clock().now().time_since_epoch()).count();
    lines.push_back(Text(t.promotionSummary(now))
                        .font(Font::caption())
                        .foregroundStyle(AppTheme::gold())
                        .accessibilityIdentifier("torrent.promotion." + std::to_string(t.torrentId)));
    if (!t.description.empty()) lines.push_back(Text(t.description).font(Font::caption()).textSelectionEnabled());
    if (!t.publishedText.empty())
        lines.push_back(Text("发现时：" + t.publishedText).font(Font::caption2()).foregroundStyle(AppTheme::muted()));
    // The handler and address are copied into the button, so a tap needs nothing from this view.
    // An empty handler makes the tap do nothing.
    auto openURL = environment().openURL;
    const std::string detail = t.siteDetailURL(site.baseURL).absoluteString();
    Node link = Button(Text("查看站点详情").font(Font::subheadline().bold()).foregroundStyle(AppTheme::accent()),
                       [openURL, detail] {
                           if (openURL) openURL(detail);
                       });
    link.buttonStyle("plain")
        .padding(EdgeSet::vertical(), 8)
        .accessibilityIdentifier("torrent.open." + std::to_string(t.torrentId));
    lines.push_back(link);
    Node card = VStack(HorizontalAlignment::leading, 8, std::move(lines));
    card.foregroundStyle(AppTheme::ink())
        .frame(FrameLimits{.maxWidth = 260, .alignment = Alignment::leading()})
        .fixedSize(false, true);
    // The promotion line counts down minute by minute.
    auto tick = tick_.binding();
    // Cancellation is the loop's way out: it ends the sleep with an exception, and the task
    // returns without touching tick_.
    card.task([app, tick]() -> platform::Task<void> {
        while (true) {
            try {
                co_await platform::sleepFor(app->clock(), std::chrono::seconds(60));
            } catch (const platform::CancellationError&) {
                co_return;
            }
            // Only the change matters; the count is never shown.
            tick.set(tick.get() + 1);
        }
    });
    return card;
}

}  // namespace varnu
