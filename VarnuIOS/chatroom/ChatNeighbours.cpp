#include "VarnuIOS/chatroom/ChatNeighbours.h"

#include "VarnuIOS/chatroom/ChatNotices.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;

namespace {

Node card(std::vector<Node> lines) {
    Node body = VStack(HorizontalAlignment::leading, 6, std::move(lines));
    body.padding(12)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .background(AppTheme::surfaceShade(), Shape::roundedRectangle(12, RoundedCornerStyle::continuous));
    return body;
}

}  // namespace

Node TorrentNoticeCard::body() {
    std::vector<Node> lines{Label("置顶 · " + torrent_.title, "film.fill").font(Font::headline()).foregroundStyle(AppTheme::ink())};
    if (!torrent_.description.empty()) lines.push_back(Text(torrent_.description).font(Font::caption()).foregroundStyle(AppTheme::muted()));
    if (!torrent_.sizeText.empty()) lines.push_back(Text(torrent_.sizeText).font(Font::caption2()).foregroundStyle(AppTheme::muted()));
    return card(std::move(lines));
}

Node GameDropOverlay::body() {
    auto app = environmentObject<AppModel>();
    const auto& drop = observe(app->randomDropNotice).get();
    if (!drop) return EmptyView();
    const std::string key = drop->eventKey;
    // The notice at the top over the whole cover; it takes no clicks, so the game below keeps
    // every one (the notice leaves by its own timer).
    Node notice = view<RandomDropNoticeView>(*drop, [app, key] { app->dismissRandomDropNotice(key); });
    Node stack = VStack(HorizontalAlignment::center, 0, {std::move(notice), Spacer()});
    stack.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::top()})
        .allowsHitTesting(false)
        .zIndex(2000);
    return stack;
}

}  // namespace varnu
