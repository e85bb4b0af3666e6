#pragma once
// FloatingMiniGameContent: the games section of the floating mini-app: a row of five game chips,
// the compact table of the chosen game and the button to the full game. It owns the stakes typed
// at the three card tables and the confirmation of table actions, and it is the one place where
// the card tables' actions become portal calls (AppModel::startOrJoinTable); it fetches nothing
// itself (the window refreshes the chosen game while it is open): until the chosen game's state is
// there it shows a sync placeholder, or the game's last error. The panels are FloatingMiniZhaPanel,
// FloatingMiniTenHalfPanel (FloatingMiniCardPanels.h), the game sheets' FloatingMiniShowhandPanel
// with the mini-app's pieces, FloatingMiniLuckyPanel and FloatingMiniHorsePanel. Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/miniapp/FloatingMiniGameVocabulary.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

class AppModel;

// The stake a card table's amount field starts with: the remembered stake when it fits the
// table's limits (for the stepped games also the step), else the lowest usable stake. `snapshot`:
// the game's table when the lobby holds one (limits 100 to 10000 in steps of 100 without).
std::int64_t floatingMiniSeededAmount(PortalGameKind kind, const PortalGameSnapshot* snapshot, std::int64_t remembered);
// What the amount fields keep of a typed text: its digits (full-width ones as 0-9), at most ten.
std::string floatingMiniAmountFilter(std::string_view text);

// A card-table action of the floating window that the session refused or could not send, and the
// error line it left in the session.
struct FloatingMiniTableFailure {
    PortalGameKind kind = PortalGameKind::zhajinhua;
    std::string text;
    bool operator==(const FloatingMiniTableFailure&) const = default;
};

class FloatingMiniGameContent : public platform::ui::View {
public:
    FloatingMiniGameContent(std::shared_ptr<AppModel> model, PortalGameKind selectedGame,
                            std::function<void(PortalGameKind)> onGameChange, std::function<void()> onOpenFullScreen,
                            platform::UserDefaults* defaults = nullptr)
        : model_(std::move(model)),
          selectedGame_(selectedGame),
          onGameChange_(std::move(onGameChange)),
          onOpenFullScreen_(std::move(onOpenFullScreen)),
          defaults_(defaults) {}
    platform::ui::Node body() override;

private:
    platform::ui::Node panel(const PortalGameSnapshot* snapshot);
    FloatingMiniTableAction tableAction();

    std::shared_ptr<AppModel> model_;
    PortalGameKind selectedGame_;
    std::function<void(PortalGameKind)> onGameChange_;
    std::function<void()> onOpenFullScreen_;
    platform::UserDefaults* defaults_;
    platform::ui::State<std::string> zhajinhuaAmountText_{this, ""};
    platform::ui::State<std::string> showhandAmountText_{this, ""};
    platform::ui::State<std::string> tenhalfAmountText_{this, ""};
    platform::ui::State<std::optional<FloatingMiniPendingAction>> pendingAction_{this, std::nullopt};
    // The refusal of the last table action sent from here: the session's error line as that
    // action left it, shown under the game's table while the session still holds it.
    platform::ui::State<std::optional<FloatingMiniTableFailure>> tableFailure_{this, std::nullopt};
};

}  // namespace varnu
