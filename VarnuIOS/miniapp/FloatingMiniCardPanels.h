#pragma once
// The compact card tables of the floating mini-app and their parts. FloatingMiniZhaPanel and
// FloatingMiniTenHalfPanel render one table of their game: the head line (FloatingMiniGameHeader),
// what the member holds, who sits there (FloatingMiniPlayerRow) or the dealer's hand, the round
// controls (FloatingMiniRoundControls: join, quick-create, the in-round actions) and the last
// settlement (FloatingMiniRecentSettlement). At a running zhajinhua table where the member holds a
// seat the chat-style card (FloatingMiniZhajinhuaTelegramCard, with its FloatingMiniZhajinhuaActionButton
// rows) takes the place of the table. None of them sends anything: every action leaves through the
// `onAction` the games section hands in. Main executor only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/Binding.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/miniapp/FloatingMiniGameVocabulary.h"

namespace varnu {

class AppModel;

// The first line of a table: "牌局 #" and its number, or "暂无进行中的牌局", and the phase as a pill.
class FloatingMiniGameHeader : public platform::ui::View {
public:
    explicit FloatingMiniGameHeader(PortalGameSnapshot snapshot) : snapshot_(std::move(snapshot)) {}
    platform::ui::Node body() override;

private:
    PortalGameSnapshot snapshot_;
};

// One seat in a table's list: position, name (with "（你）"), bet, status and "👀" for a player
// still in the round who has looked. `locale` groups the bet.
class FloatingMiniPlayerRow : public platform::ui::View {
public:
    FloatingMiniPlayerRow(int index, PortalGamePlayer player, std::string status, std::string locale)
        : index_(index), player_(std::move(player)), status_(std::move(status)), locale_(std::move(locale)) {}
    platform::ui::Node body() override;

private:
    int index_;
    PortalGamePlayer player_;
    std::string status_;
    std::string locale_;
};

// What the member can do about the current round: join a table that takes sign-ups, quick-create
// a round when none runs, the in-round actions the server lists, and its last action message.
class FloatingMiniRoundControls : public platform::ui::View {
public:
    FloatingMiniRoundControls(PortalGameKind kind, PortalGameSnapshot snapshot,
                              platform::ui::Binding<std::string> amountText, bool busy,
                              FloatingMiniTableAction onAction, std::string locale)
        : kind_(kind),
          snapshot_(std::move(snapshot)),
          amountText_(std::move(amountText)),
          busy_(busy),
          onAction_(std::move(onAction)),
          locale_(std::move(locale)) {}
    platform::ui::Node body() override;

    // The typed amount read as a whole number; empty or unreadable text gives 0.
    static std::int64_t typedAmount(const std::string& amountText);
    // The server's actions in order without "join", "start" and "status" (in any case), at most 5
    // at zhajinhua, 7 at showhand and 6 at ten-and-a-half.
    static std::vector<PortalGameAction> visibleActions(PortalGameKind kind, const PortalGameSnapshot& snapshot);
    // The table that takes sign-ups: the first whose action is exactly "join".
    static const PortalGameTable* joinableTable(const PortalGameSnapshot& snapshot);
    static bool canJoin(const PortalGameSnapshot& snapshot);
    // The joinable table's round, else the selected table when at least 1, else the snapshot's round.
    static std::int64_t targetRoundID(const PortalGameSnapshot& snapshot);
    // Between the table's limits, and for zhajinhua and showhand a multiple of the step.
    static bool amountValid(PortalGameKind kind, const PortalGameSnapshot& snapshot, std::int64_t typed);
    // Why a typed amount that is not valid keeps the join or quick-create button off, under the
    // button (empty for a valid amount): the table's limits and step, or that no stake fits them at
    // all. A button that stays off without a word reads as broken.
    static std::string amountHint(PortalGameKind kind, const PortalGameSnapshot& snapshot, std::int64_t typed,
                                  const std::string& locale);
    // The amount an in-round action sends, and whether it asks the member first.
    static std::int64_t actionAmount(PortalGameKind kind, const PortalGameSnapshot& snapshot,
                                     const PortalGameAction& action, std::int64_t typed);
    static bool actionNeedsConfirmation(PortalGameKind kind, const PortalGameSnapshot& snapshot,
                                        const PortalGameAction& action);

private:
    PortalGameKind kind_;
    PortalGameSnapshot snapshot_;
    platform::ui::Binding<std::string> amountText_;
    bool busy_;
    FloatingMiniTableAction onAction_;
    std::string locale_;
};

// The last settled round (the first entry of the history): title, summary and its detail lines;
// nothing for an empty history.
class FloatingMiniRecentSettlement : public platform::ui::View {
public:
    explicit FloatingMiniRecentSettlement(std::vector<PortalGameHistoryEntry> entries) : entries_(std::move(entries)) {}
    platform::ui::Node body() override;

private:
    std::vector<PortalGameHistoryEntry> entries_;
};

// One large green button of the chat-style card: icon, label and " +" with the grouped amount.
class FloatingMiniZhajinhuaActionButton : public platform::ui::View {
public:
    FloatingMiniZhajinhuaActionButton(FloatingMiniZhaOverlayAction action, bool enabled, std::function<void()> onTap,
                                      std::string locale)
        : action_(std::move(action)), enabled_(enabled), onTap_(std::move(onTap)), locale_(std::move(locale)) {}
    platform::ui::Node body() override;

private:
    FloatingMiniZhaOverlayAction action_;
    bool enabled_;
    std::function<void()> onTap_;
    std::string locale_;
};

// The running zhajinhua round written like a bot's message: the header line, the table's lines
// (from the third on in a list that scrolls) and rows of action buttons.
class FloatingMiniZhajinhuaTelegramCard : public platform::ui::View {
public:
    FloatingMiniZhajinhuaTelegramCard(PortalGameSnapshot snapshot, bool enabled, FloatingMiniTableAction onAction,
                                      std::string locale)
        : snapshot_(std::move(snapshot)),
          enabled_(enabled),
          onAction_(std::move(onAction)),
          locale_(std::move(locale)) {}
    platform::ui::Node body() override;

    // What a tap on `action` sends as its round id and whether it asks first.
    static std::int64_t roundID(const PortalGameSnapshot& snapshot);
    static bool needsConfirmation(const PortalGameSnapshot& snapshot, const FloatingMiniZhaOverlayAction& action);

private:
    PortalGameSnapshot snapshot_;
    bool enabled_;
    FloatingMiniTableAction onAction_;
    std::string locale_;
};

// What a compact card table is drawn from: the model (its gameActionBusy), the game's snapshot,
// the typed amount and where its actions go.
class FloatingMiniTablePanel : public platform::ui::View {
public:
    FloatingMiniTablePanel(std::shared_ptr<AppModel> model, PortalGameSnapshot snapshot,
                           platform::ui::Binding<std::string> amountText, FloatingMiniTableAction onAction)
        : model_(std::move(model)),
          snapshot_(std::move(snapshot)),
          amountText_(std::move(amountText)),
          onAction_(std::move(onAction)) {}

protected:
    std::shared_ptr<AppModel> model_;
    PortalGameSnapshot snapshot_;
    platform::ui::Binding<std::string> amountText_;
    FloatingMiniTableAction onAction_;
};

// The compact zhajinhua table; reads the model's gameActionBusy only.
class FloatingMiniZhaPanel : public FloatingMiniTablePanel {
public:
    using FloatingMiniTablePanel::FloatingMiniTablePanel;
    platform::ui::Node body() override;
};

// The compact ten-and-a-half table: the dealer's box, the member's box, the controls.
class FloatingMiniTenHalfPanel : public FloatingMiniTablePanel {
public:
    using FloatingMiniTablePanel::FloatingMiniTablePanel;
    platform::ui::Node body() override;
};

}  // namespace varnu
