#include "VarnuIOS/lottery/LotteryFormWebView.h"

#include "VarnuIOS/look/AppTheme.h"

namespace varnu {

using namespace platform::ui;

Node LotteryFormWebView::body() {
    // The window has no embedded web page yet: the form stays in its loading state.
    Node cover = VStack(HorizontalAlignment::center, 12,
                        {ProgressView().tint(AppTheme::accent()),
                         Text("抽奖页面加载中…").font(Font::subheadline()).foregroundStyle(AppTheme::muted())});
    cover.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity}).background(AppTheme::pageBackground());
    return cover;
}

}  // namespace varnu
