#pragma once
// LotteryFormWebView: the portal's lottery creation page on the centre's "create" tab, embedded as
// a frame of the portal's own origin (WebFrame: sandboxed, without the window's or the member's
// cookies) that talks to the app only through its bridge (LotteryFormBridge) under the handler
// name "lottery". A loading state covers the page until the bridge has answered the page's
// "context"; a failed load or 25 s without it show the failure state, whose "重新加载" builds a
// fresh page and bridge.
#include <memory>
#include <optional>
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"

namespace varnu {

class PortalClient;

class LotteryFormWebView : public platform::ui::View {
public:
    explicit LotteryFormWebView(std::shared_ptr<PortalClient> client) : client_(std::move(client)) {}
    platform::ui::Node body() override;

private:
    // The bridge of the page on screen, made by the page's task for each attempt.
    struct Page {
        std::shared_ptr<class LotteryFormBridge> bridge;
    };
    std::shared_ptr<PortalClient> client_;
    platform::ui::StateObject<Page> page_{this, [] { return std::make_shared<Page>(); }};
    platform::ui::State<bool> loading_{this, true};
    platform::ui::State<std::optional<std::string>> error_{this};
    platform::ui::State<int> attempt_{this, 0};
};

}  // namespace varnu
