#pragma once
// ShellGameHostViews: what the game tabs place of the rooms above them (GameHostViews), as the
// shell has them: the chat room's avatar and game chat dock, the page header, the wallet and the
// home page's watch block (the multi-server home card while the member has extra Emby servers,
// whose taps the shell's watch tab presents, else continue watching and episode updates). One per
// main shell, in the tabs' environment. Main executor only.
#include <functional>
#include <memory>
#include <optional>

#include "Platform/UI/Binding.h"
#include "VarnuIOS/games/views/GameHostViews.h"
#include "VarnuIOS/look/AppTab.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyDestination.h"

namespace varnu {

class MobileMultiEmbyStore;

class ShellGameHostViews final : public GameHostViews {
public:
    // `multiDestination` and `selection`: the shell's state of what the multi-server watch page
    // presents and of the tab shown; a tap on the home card writes the one and selects the watch tab.
    ShellGameHostViews(std::shared_ptr<MobileMultiEmbyStore> multiEmby,
                       platform::ui::Binding<std::optional<MobileMultiEmbyDestination>> multiDestination = {},
                       platform::ui::Binding<AppTab> selection = {})
        : multiEmby_(std::move(multiEmby)),
          multiDestination_(std::move(multiDestination)),
          selection_(std::move(selection)) {}

    platform::ui::Node chatAvatar(std::optional<platform::URL> url, std::string name, bool selfMessage, double size) const override;
    platform::ui::Node appHeader(std::string section) const override;
    platform::ui::Node gameChatDock(GameChatDockInputs inputs) const override;
    platform::ui::Node walletScreen() const override;
    platform::ui::Node homeWatchSection(HomeWatch inputs) const override;
    platform::ui::Node signupSettlementNotice(platform::ui::Node content,
                                              std::optional<std::string> message) const override;
    platform::ui::Node randomDropNotice(PortalChatRandomDrop notice, std::function<void()> onDismiss) const override;

private:
    // What a tap on the home card does: the watch page presents the destination and the watch tab
    // comes forward.
    std::function<void(const MobileMultiEmbyDestination&)> openMultiWatch() const;

    std::shared_ptr<MobileMultiEmbyStore> multiEmby_;
    platform::ui::Binding<std::optional<MobileMultiEmbyDestination>> multiDestination_;
    platform::ui::Binding<AppTab> selection_;
};

}  // namespace varnu
