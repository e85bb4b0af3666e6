#pragma once
// LotteryFormWebView: the portal's lottery creation page on the centre's "create" tab, talking to
// the app only through its bridge (LotteryFormBridge). A loading state covers the page until the
// bridge has answered the page's "context"; a failed load or 25 s without it show the failure
// state, whose "重新加载" builds a fresh page and bridge.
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
    std::shared_ptr<PortalClient> client_;
    platform::ui::State<bool> loading_{this, true};
    platform::ui::State<std::optional<std::string>> error_{this};
    platform::ui::State<int> attempt_{this, 0};
};

}  // namespace varnu
