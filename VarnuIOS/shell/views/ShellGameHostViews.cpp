/*
 * Turns each request made through the host interface into a node of one of the shell's views and
 * hands the arguments on to it. The home watch block is the one place that chooses between two
 * views, judging by the multi-server store at the moment of the call. The multi-server card also
 * gets a handler that writes the shell's two bindings, which is how a tap there reaches the watch
 * tab.
 */
#include "VarnuIOS/shell/views/ShellGameHostViews.h"

#include "VarnuIOS/account/wallet/WalletView.h"
#include "VarnuIOS/chatroom/ChatAvatar.h"
#include "VarnuIOS/chatroom/ChatNotices.h"
#include "VarnuIOS/chatroom/GameChatDock.h"
#include "VarnuIOS/games/drops/GameDropMonitor.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyStore.h"
#include "VarnuIOS/shell/views/AppHeader.h"
#include "VarnuIOS/watch/multiemby/MobileMultiEmbyHome.h"
#include "VarnuIOS/watch/screens/MobileHomeWatchSection.h"

namespace varnu {

using namespace platform::ui;

Node ShellGameHostViews::chatAvatar(std::optional<platform::URL> url, std::string name, bool selfMessage, double size) const {
    return view<ChatAvatar>(std::move(url), std::move(name), selfMessage, size);
}

Node ShellGameHostViews::appHeader(std::string section) const { return view<AppHeader>(std::move(section)); }

Node ShellGameHostViews::gameChatDock(GameChatDockInputs inputs) const { return view<GameChatDock>(std::move(inputs)); }

Node ShellGameHostViews::walletScreen() const { return view<WalletView>(); }

Node ShellGameHostViews::signupSettlementNotice(Node content, std::optional<std::string> message) const {
    return view<SignupSettlementNotice>(std::move(content), std::move(message));
}

Node ShellGameHostViews::randomDropNotice(PortalChatRandomDrop notice, std::function<void()> onDismiss) const {
    return view<RandomDropNoticeView>(std::move(notice), std::move(onDismiss));
}

// The handler holds copies of the two bindings and no pointer to this object, so it can outlive
// it.
std::function<void(const MobileMultiEmbyDestination&)> ShellGameHostViews::openMultiWatch() const {
    auto destination = multiDestination_;
    auto selection = selection_;
    return [destination, selection](const MobileMultiEmbyDestination& opened) {
        // Either binding may be the constructor's empty default, so each is tested on its own; the
        // destination is written before the tab changes.
        if (destination.valid()) destination.set(opened);
        if (selection.valid()) selection.set(AppTab::watch);
    };
}

Node ShellGameHostViews::homeWatchSection(HomeWatch inputs) const {
    // A null store counts like one without accounts: both fall through to the feed section.
    if (multiEmby_ && !multiEmby_->accounts.get().empty()) {
        // The member's own servers beside the community's, in one card; what it opens the watch
        // page presents.
        return view<MobileMultiEmbyHome>(inputs.browseWatch, openMultiWatch());
    }
    return view<MobileHomeWatchSection>(inputs.feed, inputs.openWatch);
}

}  // namespace varnu
