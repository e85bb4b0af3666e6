#pragma once
// GameHostViews: the pieces the game screens place that live in rooms above them: the chat
// room's game chat dock and avatar, the shell's page header, the account room's wallet and the
// watch room's home block. The shell puts one implementation in the environment of the tabs (as
// an environment object of this type); a game view without one (a test page of the table pieces)
// draws the letter disc for avatars, its own title for the header and nothing for the others.
// Main executor only, like the views that call it.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/URL.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/chat/game/GameChatDockInputs.h"
#include "VarnuIOS/model/chat/PortalChatRandomDrop.h"

namespace varnu {

class AppModel;
class GameChatModel;
class MobileHomeWatchFeed;
struct MobileHomeWatchDestination;

class GameHostViews {
public:
    virtual ~GameHostViews() = default;

    // The round picture of a person: the picture at `url` (https only, bounded in size), the
    // member's own avatar, or the letter disc; `size` × `size` points.
    virtual platform::ui::Node chatAvatar(std::optional<platform::URL> url, std::string name, bool selfMessage,
                                          double size) const = 0;
    // The page header with the member's avatar and the section line.
    virtual platform::ui::Node appHeader(std::string section) const = 0;
    // The game chat dock of one room, filling the frame the caller gives it.
    virtual platform::ui::Node gameChatDock(GameChatDockInputs inputs) const = 0;
    // The wallet, presented over the whole screen.
    virtual platform::ui::Node walletScreen() const = 0;
    // The home page's watch block: continue watching and episode updates (or, with extra Emby
    // servers, their home cards, whose "browse" leads to the watch tab).
    struct HomeWatch {
        std::shared_ptr<MobileHomeWatchFeed> feed;
        std::function<void(const MobileHomeWatchDestination&)> openWatch;
        std::function<void()> browseWatch;
    };
    virtual platform::ui::Node homeWatchSection(HomeWatch inputs) const = 0;
    // The chat room's sign-up settlement notice over `content` (a game sheet opened from a chat
    // sign-up card); without a host the content alone.
    virtual platform::ui::Node signupSettlementNotice(platform::ui::Node content,
                                                      std::optional<std::string> message) const {
        (void)message;
        return content;
    }
    // The chat room's card of a silver drop, calling `onDismiss` when its time is over; without a
    // host nothing.
    virtual platform::ui::Node randomDropNotice(PortalChatRandomDrop notice, std::function<void()> onDismiss) const {
        (void)notice;
        (void)onDismiss;
        return platform::ui::EmptyView();
    }
};

// The base of the game views that place host pieces: finds the host in the environment.
class GameHostedView : public platform::ui::View {
protected:
    // The host of the environment, or the fallback described above.
    const GameHostViews& host() const { return *hostViews(); }
    // The same, to keep in an action or a presentation.
    std::shared_ptr<const GameHostViews> hostViews() const;
    // The host's card of the app's silver drop over a game page: at the top of a column that fills
    // the page and takes no clicks, above the page's dialogs; none while there is no drop. The card
    // dismisses the drop in the app model when its time is over.
    std::optional<platform::ui::Node> randomDropLayer(const std::shared_ptr<AppModel>& app) const;
    // A game chat over the app's chat timeline, on the app's clock and executor.
    static std::shared_ptr<GameChatModel> makeGameChat(AppModel& app);
};

}  // namespace varnu
