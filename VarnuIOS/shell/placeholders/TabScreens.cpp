#include "VarnuIOS/shell/placeholders/TabScreens.h"

#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/shell/session/AppModel.h"

namespace varnu {

using namespace platform::ui;

Node PlaceholderTab::body() {
    Node page = VStack(HorizontalAlignment::center, 12, {Text(title_).font(Font::title2().bold()), Text("即将上线").font(Font::subheadline())});
    page.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity}).accessibilityIdentifier(identifier_);
    return page;
}

Node ProfileView::body() {
    auto model = environmentObject<AppModel>();
    Node signOut = Button("退出登录", [model] {
        platform::spawn(model->executor(), [model]() -> platform::Task<void> { co_await model->logout(); });
    });
    signOut.accessibilityIdentifier("profile.logout");
    Node page = VStack(HorizontalAlignment::center, 12, {Text(title_).font(Font::title2().bold()), signOut});
    page.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity}).accessibilityIdentifier(identifier_);
    return page;
}

Node FloatingMiniAppView::body() { return EmptyView().accessibilityIdentifier(identifier_); }
Node FloatingNavigationView::body() { return EmptyView().accessibilityIdentifier(identifier_); }

}  // namespace varnu
