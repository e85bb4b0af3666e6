/*
 * Supplies the fallback host and the helpers through which game views reach pieces owned by the
 * rest of the app. hostViews() prefers the environment's host and otherwise returns one shared
 * fallback; randomDropLayer() has that host draw the app model's current drop, and makeGameChat()
 * connects a chat to the app's services.
 */
#include "VarnuIOS/games/views/GameHostViews.h"

#include <stdexcept>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/chat/game/GameChatModel.h"
#include "VarnuIOS/games/views/GameTheme.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;

namespace {

// What a game view draws without a host: the letter disc, the section as a title, and nothing
// for the pieces only the app has.
class StandaloneGameHostViews final : public GameHostViews {
public:
    // The picture's address is ignored. The letter is the first grapheme, not the first byte, so a
    // Chinese character or an emoji stays whole.
    Node chatAvatar(std::optional<platform::URL>, std::string name, bool selfMessage, double size) const override {
        Node disc = Circle().fill(selfMessage ? GameTheme::positive() : GameTheme::accent());
        Node letter = Text(platform::uppercased(platform::prefixGraphemes(name, 1)));
        letter.font(Font::headline()).foregroundStyle(GameTheme::pageBackground());
        Node avatar = ZStack({disc, letter});
        avatar.frame(size, size).clipShape(Shape::circle());
        return avatar;
    }
    Node appHeader(std::string section) const override {
        return Text(std::move(section)).font(Font::title3().bold()).foregroundStyle(GameTheme::primaryText());
    }
    Node gameChatDock(GameChatDockInputs) const override { return EmptyView(); }
    Node walletScreen() const override { return EmptyView(); }
    Node homeWatchSection(HomeWatch) const override { return EmptyView(); }
};

}  // namespace

std::shared_ptr<const GameHostViews> GameHostedView::hostViews() const {
    // One static instance serves all callers and keeps the fallback alive for host(), which
    // returns a reference after its temporary pointer is gone.
    static const auto standalone = std::make_shared<const StandaloneGameHostViews>();
    // A null result and a std::logic_error both lead to the fallback; other exceptions pass on to
    // the caller.
    try {
        if (auto found = environmentObject<GameHostViews>()) return found;
    } catch (const std::logic_error&) {
    }
    return standalone;
}

std::shared_ptr<GameChatModel> GameHostedView::makeGameChat(AppModel& app) {
    GameChatModel::Services services;
    // The clock and executor are handed over as plain addresses, so they must live as long as the
    // chat uses them.
    services.timeline = app.chatTimeline();
    services.clock = &app.clock();
    services.executor = &app.executor();
    return GameChatModel::make(services);
}

std::optional<Node> GameHostedView::randomDropLayer(const std::shared_ptr<AppModel>& app) const {
    const auto& notice = app->randomDropNotice.get();
    if (!notice) return std::nullopt;
    // The weak pointer keeps a waiting card from holding the app model alive. The copied key makes
    // a late dismissal name the drop this card showed, not whichever is current by then.
    std::weak_ptr<AppModel> weak = app;
    const std::string key = notice->eventKey;
    Node card = host().randomDropNotice(*notice, [weak, key] {
        if (auto model = weak.lock()) model->dismissRandomDropNotice(key);
    });
    Node column = VStack(HorizontalAlignment::center, std::nullopt, {card, Spacer()});
    column.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity}).allowsHitTesting(false).zIndex(200);
    return column;
}

}  // namespace varnu
