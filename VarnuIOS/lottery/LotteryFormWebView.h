#pragma once
// LotteryFormWebView: the portal's lottery creation page on the centre's "create" tab, covered by
// a loading state until the page is ready and by a failure state with a retry.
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
};

}  // namespace varnu
