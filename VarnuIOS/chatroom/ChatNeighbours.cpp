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

Node gameScreen(std::string title, std::int64_t round, Node back) {
    Node page = VStack(HorizontalAlignment::center, 16,
                       {Text(std::move(title)).font(Font::title2().bold()).foregroundStyle(AppTheme::ink()),
                        Text("场次 #" + std::to_string(round)).foregroundStyle(AppTheme::muted()), std::move(back)});
    page.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity}).background(AppTheme::pageBackground());
    return page;
}

}  // namespace

Node ChatWindowBackground::body() { return Fill(AppTheme::pageBackground()); }
Node ChatRedPacketHost::body() { return EmptyView(); }
Node SecretaryActivityHost::body() { return EmptyView(); }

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

Node GameDetailSheet::body() {
    auto dismiss = environment().dismiss;
    Node back = Button("返回", [dismiss] { dismiss(); });
    back.accessibilityIdentifier("game.back");
    static const char* titles[] = {"炸金花", "梭哈", "十点半", "幸运轮盘", "养马"};
    return gameScreen(titles[static_cast<int>(kind_)], initialRoundID_, back);
}

Node TexasGameView::body() {
    auto exit = onExit_;
    Node back = Button("离开牌桌", [exit] {
        if (exit) exit();
    });
    back.accessibilityIdentifier("game.back");
    return gameScreen("德州扑克", signupRoundID_, back);
}

Node HorseGameSheet::body() {
    auto dismiss = environment().dismiss;
    Node back = Button("返回", [dismiss] { dismiss(); });
    back.accessibilityIdentifier("game.back");
    return gameScreen("玩家养马赛", signupRoundID_, back);
}

Node GameDropOverlay::body() {
    auto app = environmentObject<AppModel>();
    const auto& drop = observe(app->randomDropNotice).get();
    if (!drop) return EmptyView();
    const std::string key = drop->eventKey;
    return view<RandomDropNoticeView>(*drop, [app, key] { app->dismissRandomDropNotice(key); });
}

}  // namespace varnu
