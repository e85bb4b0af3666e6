#include "VarnuIOS/shell/placeholders/TabScreens.h"

#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/account/wallet/WalletView.h"
#include "VarnuIOS/session/AppModel.h"
#include "VarnuIOS/watch/screens/MobileHomeWatchSection.h"

namespace varnu {

using namespace platform::ui;

Node PlaceholderTab::body() {
    Node page = VStack(HorizontalAlignment::center, 12, {Text(title_).font(Font::title2().bold()), Text("即将上线").font(Font::subheadline())});
    page.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity}).accessibilityIdentifier(identifier_);
    return page;
}

Node HomeView::body() {
    auto shown = showWallet_.binding();
    Node wallet = Button(Label("钱包", "wallet.pass"), [shown] { shown.set(true); });
    wallet.accessibilityIdentifier("home.wallet");
    Node column = VStack(HorizontalAlignment::center, 12,
                         {Text(title_).font(Font::title2().bold()), wallet,
                          view<MobileHomeWatchSection>(watchFeed, openWatch_)});
    column.padding(16);
    Node page = ScrollView(column, Axis::vertical, false);
    page.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity}).accessibilityIdentifier(identifier_);
    page.fullScreenCover(shown, [] { return view<WalletView>(); });
    return page;
}

Node FloatingMiniAppView::body() { return EmptyView().accessibilityIdentifier(identifier_); }
Node FloatingNavigationView::body() { return EmptyView().accessibilityIdentifier(identifier_); }

}  // namespace varnu
