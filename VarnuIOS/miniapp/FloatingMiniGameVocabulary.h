#pragma once
// What the floating mini-app's compact game tables share: the action awaiting confirmation, the
// buttons of the chat-style zhajinhua card, the remembered stake of each game, the words that turn
// the server's action and status vocabulary into Chinese labels, the players' display order, the
// lines of the chat-style card, and three small views (an action button, a stat pill, a strip of
// cards). Functions of their arguments (the stake reader also reads the settings); main executor.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/Color.h"
#include "Platform/UI/Node.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"
#include "VarnuIOS/model/portal/PortalGameSnapshot.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

// A table action of a card-game panel: the action word, the amount (0 when none), the round id (0
// when none) and whether the member is asked first.
using FloatingMiniTableAction =
    std::function<void(const std::string& action, std::int64_t amount, std::int64_t roundID, bool confirm)>;

// A card-table action the member confirms before it is sent.
struct FloatingMiniPendingAction {
    PortalGameKind kind = PortalGameKind::zhajinhua;
    std::string action;
    std::int64_t amount = 0;
    std::int64_t roundID = 0;
    std::string title;
    std::string message;
    // Kind, action, round id and amount run together ("zhajinhuafold120").
    std::string id() const;
    bool operator==(const FloatingMiniPendingAction&) const = default;
};

// One button of the chat-style zhajinhua card; `key` is its identity.
struct FloatingMiniZhaOverlayAction {
    std::string key{};
    std::string label{};
    std::int64_t amount = 0;
    std::string icon{};
    bool requiresConfirmation = false;
    bool operator==(const FloatingMiniZhaOverlayAction&) const = default;
};

// "varnu.game.amount." followed by the kind's raw value (shared with the full-screen game sheets).
std::string floatingMiniAmountKey(PortalGameKind kind);
// The remembered stake: a stored number above 0, or a text that reads entirely as a decimal 64-bit
// integer of at least 1; anything else gives `fallback`.
std::int64_t floatingMiniStoredAmount(PortalGameKind kind, std::int64_t fallback,
                                      const platform::UserDefaults& defaults);

std::string floatingMiniActionLabel(const PortalGameAction& action, const PortalGameSnapshot& snapshot);
std::string floatingMiniZhaActionLabel(const PortalGameAction& action, const PortalGameSnapshot& snapshot);
std::string floatingMiniPlayerStatus(const PortalGamePlayer& player);
// In play before out, then the current player, then the member, then by `order`, then by position.
std::vector<PortalGamePlayer> floatingMiniOrderedPlayers(const PortalGameSnapshot& snapshot);
std::vector<FloatingMiniZhaOverlayAction> floatingMiniZhaOverlayActions(const PortalGameSnapshot& snapshot);
std::vector<std::vector<FloatingMiniZhaOverlayAction>> floatingMiniZhaActionRows(
    const std::vector<FloatingMiniZhaOverlayAction>& actions);

// The chat-style card's text; amounts and ids with the digit grouping of `locale`.
std::string floatingMiniZhaHeaderLine(const PortalGameSnapshot& snapshot, const std::string& locale);
std::vector<std::string> floatingMiniZhaBodyLines(const PortalGameSnapshot& snapshot, const std::string& locale);
std::string floatingMiniZhaHandLine(const PortalGameSnapshot& snapshot);
std::string floatingMiniZhaPlayerLine(const PortalGamePlayer& player, const std::string& locale);
std::string floatingMiniZhaEventLine(const PortalGameEvent& event, const std::string& locale);

// The ante a table shows: the snapshot's amount when at least 1, else the first selected table's
// ante (the first table's when none is selected), else 0.
std::int64_t floatingMiniShownAnte(const PortalGameSnapshot& snapshot);

// ---- small views

// A plain button filling its row's width: the title in bold caption type on a capsule tinted with
// the accent (the danger colour when destructive), greyed when not enabled.
class FloatingMiniActionButton : public platform::ui::View {
public:
    FloatingMiniActionButton(std::string title, bool enabled, bool destructive, std::function<void()> action);
    platform::ui::Node body() override;

    std::string title;
    bool enabled;
    bool destructive;
    std::function<void()> action;
};

// A short text in its colour on a capsule of the same colour, faint.
class FloatingMiniStatPill : public platform::ui::View {
public:
    FloatingMiniStatPill(std::string text, platform::ui::Color color);
    platform::ui::Node body() override;

    std::string text;
    platform::ui::Color color;
};

// The first five cards as faces; with none, max(hiddenCount, 1) card backs.
class FloatingMiniCardStrip : public platform::ui::View {
public:
    FloatingMiniCardStrip(std::vector<PortalGameCard> cards, std::int64_t hiddenCount);
    platform::ui::Node body() override;

    std::vector<PortalGameCard> cards;
    std::int64_t hiddenCount;
};

}  // namespace varnu
