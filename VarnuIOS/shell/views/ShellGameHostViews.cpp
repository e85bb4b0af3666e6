#include "VarnuIOS/shell/views/ShellGameHostViews.h"

#include "VarnuIOS/account/wallet/WalletView.h"
#include "VarnuIOS/chatroom/ChatAvatar.h"
#include "VarnuIOS/chatroom/ChatNotices.h"
#include "VarnuIOS/chatroom/GameChatDock.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/shell/placeholders/MainShellModels.h"
#include "VarnuIOS/shell/views/AppHeader.h"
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

Node ShellGameHostViews::homeWatchSection(HomeWatch inputs) const {
    if (multiEmby_ && !multiEmby_->accounts.get().empty()) {
        // The multi-server home's place until the multi-server store lands: a card into the watch tab.
        auto browse = inputs.browseWatch;
        Node open = Button(Label("浏览全部服务器", "arrow.right").font(Font::subheadline().bold()).foregroundStyle(AppTheme::accent()), [browse] {
            if (browse) browse();
        });
        open.buttonStyle("plain").accessibilityIdentifier("home.multiWatch.browse");
        Node card = VStack(HorizontalAlignment::leading, 8,
                           {sectionHeading("我的服务器", std::to_string(multiEmby_->accounts.get().size()) + " 个"), open});
        card.padding(20).frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
        card.background(AppTheme::surface(), Shape::roundedRectangle(24, RoundedCornerStyle::continuous)).accessibilityIdentifier("home.multiWatch");
        return card;
    }
    return view<MobileHomeWatchSection>(inputs.feed, inputs.openWatch);
}

}  // namespace varnu
