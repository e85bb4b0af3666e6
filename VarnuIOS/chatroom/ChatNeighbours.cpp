#include "VarnuIOS/chatroom/ChatNeighbours.h"

#include "VarnuIOS/look/AppTheme.h"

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

Node ChatRedPacketHost::body() { return EmptyView(); }

Node LotteryNoticeCard::body() {
    return card({Label("抽奖 #" + std::to_string(notice_.id), "gift.fill").font(Font::headline()).foregroundStyle(AppTheme::ink()),
                 Text(text_).font(Font::subheadline()).foregroundStyle(AppTheme::ink())});
}

Node TorrentNoticeCard::body() {
    std::vector<Node> lines{Label("置顶 · " + torrent_.title, "film.fill").font(Font::headline()).foregroundStyle(AppTheme::ink())};
    if (!torrent_.description.empty()) lines.push_back(Text(torrent_.description).font(Font::caption()).foregroundStyle(AppTheme::muted()));
    if (!torrent_.sizeText.empty()) lines.push_back(Text(torrent_.sizeText).font(Font::caption2()).foregroundStyle(AppTheme::muted()));
    return card(std::move(lines));
}

}  // namespace varnu
