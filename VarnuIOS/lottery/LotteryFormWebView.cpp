#include "VarnuIOS/lottery/LotteryFormWebView.h"

#include <chrono>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Sleep.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/lottery/LotteryFormBridge.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

Node LotteryFormWebView::body() {
    auto app = environmentObject<AppModel>();
    auto loading = loading_.binding();
    auto error = error_.binding();
    auto attempt = attempt_.binding();
    auto client = client_;

    // The page's place. The window has no embedded web page yet, so nothing answers the bridge
    // and the readiness time-out decides.
    Node page = Rectangle();
    page.fill(AppTheme::pageBackground())
        .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})
        .accessibilityIdentifier("lottery.form.page");
    page.task(AnyEquatable(attempt_.get()), TaskPriority::userInitiated, [app, client, loading, error]() -> Task<void> {
        LotteryFormBridge::Environment environment{&app->clock(), &app->executor(), &app->notificationCenter()};
        auto bridge = std::make_shared<LotteryFormBridge>(client, loading, error, environment);
        bridge->startTimeout();
        while (true) {
            try {
                co_await platform::sleepFor(app->clock(), std::chrono::hours(24));
            } catch (const platform::CancellationError&) {
                break;
            }
        }
        bridge->teardown();
    });

    std::vector<Node> layers{page};
    if (loading_.get()) {
        Node cover = VStack(HorizontalAlignment::center, 12,
                            {ProgressView().tint(AppTheme::accent()),
                             Text("抽奖页面加载中…").font(Font::subheadline()).foregroundStyle(AppTheme::muted())});
        cover.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})
            .background(AppTheme::pageBackground())
            .accessibilityIdentifier("lottery.form.loading");
        layers.push_back(cover);
    } else if (error_.get()) {
        Node retry = Button("重新加载", [loading, error, attempt] {
            error.set(std::nullopt);
            loading.set(true);
            attempt.set(attempt.get() + 1);
        });
        retry.accessibilityIdentifier("lottery.form.retry");
        Node cover = VStack(HorizontalAlignment::center, 12,
                            {Text("抽奖页面加载失败").font(Font::headline()).foregroundStyle(AppTheme::ink()),
                             Text(*error_.get())
                                 .font(Font::caption())
                                 .multilineTextAlignment(TextAlignment::center)
                                 .foregroundStyle(AppTheme::muted()),
                             retry});
        cover.padding(16)
            .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})
            .background(AppTheme::pageBackground())
            .accessibilityIdentifier("lottery.form.failed");
        layers.push_back(cover);
    }
    return ZStack(std::move(layers));
}

}  // namespace varnu
