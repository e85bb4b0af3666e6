#pragma once
// ShellGameHostViews: what the game tabs place of the rooms above them (GameHostViews), as the
// shell has them: the chat room's avatar and game chat dock, the page header, the wallet and the
// home page's watch block (the multi-server home's stand-in while the member has extra Emby
// servers, else continue watching and episode updates). One per main shell, in the tabs'
// environment. Main executor only.
#include <memory>

#include "VarnuIOS/games/views/GameHostViews.h"

namespace varnu {

class MobileMultiEmbyStore;

class ShellGameHostViews final : public GameHostViews {
public:
    explicit ShellGameHostViews(std::shared_ptr<MobileMultiEmbyStore> multiEmby) : multiEmby_(std::move(multiEmby)) {}

    platform::ui::Node chatAvatar(std::optional<platform::URL> url, std::string name, bool selfMessage, double size) const override;
    platform::ui::Node appHeader(std::string section) const override;
    platform::ui::Node gameChatDock(GameChatDockInputs inputs) const override;
    platform::ui::Node walletScreen() const override;
    platform::ui::Node homeWatchSection(HomeWatch inputs) const override;
    platform::ui::Node signupSettlementNotice(platform::ui::Node content,
                                              std::optional<std::string> message) const override;
    platform::ui::Node randomDropNotice(PortalChatRandomDrop notice, std::function<void()> onDismiss) const override;

private:
    std::shared_ptr<MobileMultiEmbyStore> multiEmby_;
};

}  // namespace varnu
