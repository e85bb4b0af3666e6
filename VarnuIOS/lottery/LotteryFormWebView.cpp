/*
 * Shows the portal's creation page in a frame, with a loading or failure cover above it, and gives
 * each attempt a bridge of its own. The frame's task, keyed by attempt_, makes the bridge, stores
 * it in page_ for the message handler, starts the time-out and the page check, and then waits to
 * be cancelled. The bridge writes loading_ and error_ through their bindings, and these choose the
 * cover. The retry button resets both and raises attempt_, which renews the frame and its task.
 */
#include "VarnuIOS/lottery/LotteryFormWebView.h"

#include <nlohmann/json.hpp>

#include <chrono>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/URL.h"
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

    // The portal's page in a frame of its own origin. What it posts to "lottery" goes to the bridge
    // of this attempt; the frame is the page's main frame (the window hears only the frame's own
    // document), at the creation page's address unless the bridge's check of the page saw the
    // portal send it elsewhere: a redirect within the portal's origin passes the window's frame-src.
    const platform::URL address = LotteryFormBridge::pageURL(client->baseURL());
    // The handler keeps the holder, not a bridge: the frame is built before the task has made one,
    // so the bridge is looked up when a message comes.
    auto holder = page_.get();
    Node page = WebFrame(address.absoluteString(), std::string(LotteryFormBridge::handlerName),
                         [holder](const std::string& bodyJSON, FrameReply reply) {
                             auto answer = [reply](std::optional<platform::JSON> result, std::string rejection) {
                                 if (result) reply(result->dump(), {});
                                 else reply(std::nullopt, std::move(rejection));
                             };
                             // A message before the bridge exists, or after it was dropped, still
                             // gets a rejection, so the page is not left waiting.
                             if (!holder || !holder->bridge) {
                                 answer(std::nullopt, std::string(LotteryFormBridge::invalidSource));
                                 return;
                             }
                             // Text that is not JSON becomes null, which receive refuses as no
                             // object.
                             holder->bridge->receive(true, holder->bridge->frameAddress(),
                                                     platform::parseJSON(bodyJSON).value_or(nullptr), answer);
                         });
    // The id goes from "lottery.form.page.0" to "lottery.form.page.1" on a retry, so the frame is
    // a new node and loads afresh.
    page.id("lottery.form.page." + std::to_string(attempt_.get()))
        .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})
        .accessibilityLabel("创建抽奖")
        .accessibilityIdentifier("lottery.form.page");
    page.task(
        AnyEquatable(attempt_.get()), TaskPriority::userInitiated,
        [app, client, loading, error, holder]() -> Task<void> {
            LotteryFormBridge::Environment environment{&app->clock(), &app->executor(), &app->notificationCenter()};
            auto bridge = std::make_shared<LotteryFormBridge>(client, loading, error, environment);
            if (holder) holder->bridge = bridge;
            // Started together with the check, so the 25 seconds include the time the check takes.
            bridge->startTimeout();
            bridge->checkPage();
            // The loop only keeps the task alive. Cancellation, when the frame goes or the attempt
            // changes, breaks the sleep and leads to the teardown below.
            while (true) {
                try {
                    co_await platform::sleepFor(app->clock(), std::chrono::hours(24));
                } catch (const platform::CancellationError&) {
                    break;
                }
            }
            bridge->teardown();
            // The next attempt's task may already have stored its own bridge here; dropping that
            // one would leave the new page without answers.
            if (holder && holder->bridge == bridge) holder->bridge.reset();
        });

    std::vector<Node> layers{page};
    // The page stays in the stack under the cover, since it has to load and ask for its context
    // while covered. Loading wins over an error; with neither, the page is uncovered.
    if (loading_.get()) {
        Node cover = VStack(HorizontalAlignment::center, 12,
                            {ProgressView().tint(AppTheme::accent()).attribute("controlSize", "large"),
                             Text("抽奖页面加载中…").font(Font::subheadline()).foregroundStyle(AppTheme::muted())});
        cover.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})
            .background(AppTheme::pageBackground())
            .accessibilityIdentifier("lottery.form.loading");
        layers.push_back(cover);
    } else if (error_.get()) {
        Node retry = Button("重新加载", [loading, error, attempt] {
            error.set(std::nullopt);
            loading.set(true);
            // The raised number changes both the frame's id and the task's key, so the old bridge
            // is torn down and a new one made.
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
