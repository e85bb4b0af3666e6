#pragma once
// FloatingMiniShowhandPanel: the compact showhand table of the floating mini-app: the mini-app's
// head line, the rules line ("四轮下注 · 五张比牌 · 底注 … · 奖池 …"), the running showhand
// confirmation, the players with their status lines (a list of at most 150 points that scrolls),
// the mini-app's round controls and its latest settlement. It never acts by itself: every action
// leaves through `onAction`, handed on unchanged to the round controls.
//
// The head line, the player rows, the round controls and the settlement block are the mini-app's
// own pieces; it hands them in (`pieces`), and a piece it leaves out is drawn plainly here. Main
// executor only.
#include <functional>
#include <string>

#include "Platform/UI/Binding.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/model/portal/PortalGameSnapshot.h"

namespace varnu {

class AppModel;

// An action of the round controls: the action word, the amount and whether it asks first.
using FloatingMiniAction = std::function<void(const std::string& action, std::int64_t amount, bool confirm)>;

struct FloatingMiniPanelPieces {
    std::function<platform::ui::Node(const PortalGameSnapshot&)> header;
    std::function<platform::ui::Node(int index, const PortalGamePlayer&, const std::string& status)> playerRow;
    std::function<platform::ui::Node(PortalGameKind, const PortalGameSnapshot&,
                                     platform::ui::Binding<std::string> amountText, bool busy,
                                     FloatingMiniAction onAction)>
        roundControls;
    std::function<platform::ui::Node(const std::vector<PortalGameHistoryEntry>&)> recentSettlement;
};

class FloatingMiniShowhandPanel : public platform::ui::View {
public:
    FloatingMiniShowhandPanel(std::shared_ptr<AppModel> model, PortalGameSnapshot snapshot,
                              platform::ui::Binding<std::string> amountText, FloatingMiniAction onAction,
                              FloatingMiniPanelPieces pieces = {})
        : model_(std::move(model)),
          snapshot_(std::move(snapshot)),
          amountText_(std::move(amountText)),
          onAction_(std::move(onAction)),
          pieces_(std::move(pieces)) {}
    platform::ui::Node body() override;

private:
    std::shared_ptr<AppModel> model_;
    PortalGameSnapshot snapshot_;
    platform::ui::Binding<std::string> amountText_;
    FloatingMiniAction onAction_;
    FloatingMiniPanelPieces pieces_;
};

}  // namespace varnu
