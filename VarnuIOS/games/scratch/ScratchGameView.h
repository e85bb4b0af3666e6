#pragma once
// ScratchGameView: the full screen of the scratch card, opened from the games lobby. It owns a
// ScratchGameModel for each presentation, loads the member's card whenever the app is active and
// reloads an open card once it has run past its expiry (checked every 3 s), and frames the card
// panel — the hero header, the 3 × 3 grid of ScratchCellViews or the empty state, the state line,
// the action buttons, and the record panel with this card's figures, the rules and the idle
// countdown — with the game banner, the member's balance and a refresh button, the error banner,
// the back button and the reveal-all confirmation. Every member action goes through one launcher
// that awaits the model and then refreshes the member's wallet, unless the member changed.
// ScratchLobbyEntryCard is the game's card in the lobby. Main executor only; AppModel in the
// environment.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/games/scratch/ScratchGameModel.h"

namespace varnu {

class AppModel;
class ScratchServing;

// The figures the panel derives from the model's snapshot (defaults without one).
struct ScratchBoardFigures {
    std::int64_t cost = 100;  // per cell
    int idleSeconds = 30;
    int openedCount = 0;
    std::int64_t openedNet = 0;
    std::int64_t remainingCost = 0;  // unopened cells × cost, held at the 64-bit limits
    int remainingCells = 9;          // for the reveal-all confirmation: 9 − opened
    bool hasOpenCard = false;

    static ScratchBoardFigures of(const std::optional<ScratchSnapshot>& snapshot);
    // "+" for zero and gains, nothing for losses (the number carries its minus).
    static std::string signedNet(std::int64_t net);
    // Whole seconds until `expiresAtMs`, rounded up, never below 0 (and held at the 64-bit limit).
    static std::int64_t secondsLeft(double expiresAtMs, double nowMs);
    // Whether the card panel (min(max(0.57 W, 420), 580)) and the record panel (260) stand side
    // by side, 24 apart, in a content width `width`. On a window of compact height (a phone on its
    // side) the card panel is at most 320 wide, so its nine cells are low enough to be in sight
    // together between the back button and the tab bar.
    static bool wide(double width, bool compactHeight = false);
    static double cardPanelWidth(double width, bool compactHeight = false);
    static constexpr double compactCardPanelWidth = 320;
};

class ScratchGameView : public platform::ui::View {
public:
    explicit ScratchGameView(std::function<void()> onExit) : onExit_(std::move(onExit)) {}
    platform::ui::Node body() override;

private:
    struct Operation {
        std::optional<platform::TaskHandle<void>> task;
    };
    platform::ui::Node heroHeader() const;
    platform::ui::Node cardPanel(const std::shared_ptr<AppModel>& app, const ScratchBoardFigures& figures,
                                 double panelWidth);
    platform::ui::Node recordPanel(const ScratchBoardFigures& figures) const;
    // Every member action: a task on the main executor, kept in `operation` (replacing, not
    // cancelling, the one before), that awaits the model's action and then refreshes the wallet
    // unless the task was cancelled or the signed-in member changed meanwhile. It holds the model
    // and the holder, not the view, so it outlives the view that launched it.
    static void launch(const std::shared_ptr<AppModel>& app, const std::shared_ptr<ScratchGameModel>& model,
                       const std::shared_ptr<Operation>& operation, std::string action, std::optional<int> position);

    std::function<void()> onExit_;
    platform::ui::StateObject<ScratchGameModel> model_{this, [] { return std::make_shared<ScratchGameModel>(); }};
    platform::ui::State<bool> confirmAll_{this, false};
    platform::ui::State<std::optional<std::int64_t>> confirmationCardID_{this, std::nullopt};
    platform::ui::StateObject<Operation> operation_{this, [] { return std::make_shared<Operation>(); }};
};

// The idle countdown of an open card, "剩余操作时间 %lld 秒", redrawn every second from the
// card's expiry as it was when the section was made.
class ScratchCountdown : public platform::ui::View {
public:
    explicit ScratchCountdown(double expiresAtMs) : expiresAtMs_(expiresAtMs) {}
    platform::ui::Node body() override;

private:
    double expiresAtMs_;
    platform::ui::State<int> tick_{this, 0};
};

class ScratchLobbyEntryCard : public platform::ui::View {
public:
    explicit ScratchLobbyEntryCard(std::function<void()> onOpen) : onOpen_(std::move(onOpen)) {}
    platform::ui::Node body() override;

private:
    std::function<void()> onOpen_;
};

}  // namespace varnu
