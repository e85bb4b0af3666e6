#pragma once
// GameSettlementDialog: the modal card of a settled round over the game sheet: "参与牌局结算" or
// "观战牌局结算", the round's title (gold when it holds the trophy "🏆"), the member's summary, the
// server's detail lines in a scroll area, and "确认（N 秒后自动关闭）". It counts down from 6 on the
// session's clock (AppModel in the environment) and calls `onDismiss` once: at the member's tap or
// when the count reaches 0, whichever comes first; removed before that, it calls nothing. Main
// executor only.
#include <functional>
#include <string>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/model/portal/PortalGameHistoryEntry.h"

namespace varnu {

class GameSettlementDialog : public platform::ui::View {
public:
    static constexpr int countdownSeconds = 6;

    GameSettlementDialog(PortalGameHistoryEntry entry, std::function<void()> onDismiss)
        : entry_(std::move(entry)), onDismiss_(std::move(onDismiss)) {}
    platform::ui::Node body() override;

    static platform::ui::Node detailRow(const std::string& line);

    // The card's and its detail area's greatest heights on a screen `screenHeight` points tall:
    // min(0.88 × height, 720) and min(0.58 × height, 480).
    struct HeightLimits {
        double card = 0, details = 0;
    };
    static HeightLimits heightLimits(double screenHeight);

private:
    // The button's action: calls `onDismiss` unless the dialog did already.
    static void close(const platform::ui::Binding<bool>& didDismiss, const std::function<void()>& onDismiss);
    // The dialog's task: six steps of one second on `clock`, then the close; cancelled, it ends
    // without closing.
    static platform::Task<void> runCountdown(platform::Clock& clock, platform::ui::Binding<int> remainingSeconds,
                                             platform::ui::Binding<bool> didDismiss, std::function<void()> onDismiss);

    PortalGameHistoryEntry entry_;
    std::function<void()> onDismiss_;
    platform::ui::State<int> remainingSeconds{this, countdownSeconds};
    platform::ui::State<bool> didDismiss{this, false};
    // The detail lines' height at the card's width as the page laid them out (0 until it has).
    platform::ui::State<double> linesHeight_{this, 0.0};
};

}  // namespace varnu
