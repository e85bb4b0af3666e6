/*
 * Draws the games section of the floating mini-app and carries out the card-table actions started
 * there. Each drawing takes the chosen game's snapshot from the model's lobby, builds that game's
 * panel or a placeholder, and sets it between the row of game chips and the full-game button. A
 * panel's action either goes straight to the session or waits as a pending action until the member
 * confirms it in an alert; both ways end in submitTableAction. The pending action, the last
 * refusal and the three stake texts are view state shared through bindings, so closures and
 * coroutines can change them after the drawing that made them is over.
 */
#include "VarnuIOS/miniapp/FloatingMiniGameContent.h"

#include <algorithm>

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextFormat.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/games/sheet/FloatingMiniShowhandPanel.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/miniapp/FloatingMiniCardPanels.h"
#include "VarnuIOS/miniapp/FloatingMiniWheelHorsePanels.h"
#include "VarnuIOS/model/portal/GameLabels.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

// Null selects the standard store. A store passed in is only borrowed, so it must outlive the
// closures and coroutines that carry the pointer.
platform::UserDefaults& store(platform::UserDefaults* defaults) {
    return defaults ? *defaults : platform::UserDefaults::standard();
}

// The lobby's table of `kind`, when the lobby holds one of that kind.
const PortalGameSnapshot* lobbySnapshot(const std::map<PortalGameKind, PortalGameSnapshot>& lobby,
                                        PortalGameKind kind) {
    // The snapshot must name the same kind as its key, so an entry filed under another game counts
    // as absent. The result points into the lobby map and holds only while that entry stays in
    // place; the compact card panels take their snapshot by value for keeping.
    auto found = lobby.find(kind);
    return found != lobby.end() && found->second.kind == kind ? &found->second : nullptr;
}

// An error replaces the waiting line and its spinner, so a failed load does not look like one
// still running.
Node placeholder(const std::optional<std::string>& error, const std::string& syncText) {
    std::vector<Node> rows;
    if (error) {
        rows.push_back(Text(*error).font(Font::caption()).foregroundStyle(AppTheme::danger()));
    } else {
        rows.push_back(Text(syncText).font(Font::caption()).foregroundStyle(AppTheme::muted()));
        rows.push_back(ProgressView().tint(AppTheme::accent()));
    }
    Node p = VStack(HorizontalAlignment::leading, 6, std::move(rows));
    p.padding(EdgeSet::vertical(), 14)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .accessibilityIdentifier("miniApp.placeholder");
    return p;
}

// Sends a card-table action through the session: a started table remembers its stake; a refusal
// (or a request that failed) keeps the error line the session wrote for it, to be shown where the
// member pressed.
Task<void> submitTableAction(std::shared_ptr<AppModel> model, platform::UserDefaults* defaults,
                             Binding<std::optional<FloatingMiniTableFailure>> failure, PortalGameKind kind,
                             std::string action, std::int64_t amount, std::int64_t roundID) {
    // The old refusal goes before the request starts, so it cannot stand under the table while the
    // new action is under way. The parameters are taken by value because the coroutine goes on
    // after the closure that spawned it has returned.
    failure.set(std::nullopt);
    const bool accepted = co_await model->startOrJoinTable(kind, action, amount, roundID);
    if (accepted) {
        // Only a started table updates the remembered stake: joining with 500 leaves it alone,
        // starting with 500 stores 500. The action's case does not matter, and an amount of 0 is
        // not stored.
        if (platform::lowercased(action) == "start" && amount > 0)
            store(defaults).setInteger(floatingMiniAmountKey(kind), amount);
        co_return;
    }
    // The text is copied together with the game it belongs to, because body later compares it with
    // the session's current line. When the session holds no error line, nothing is recorded and no
    // line appears.
    if (const auto& error = model->errorMessage.get()) failure.set(FloatingMiniTableFailure{kind, *error});
}

}  // namespace

// Picks the stake an empty field starts with: the remembered one if the table accepts it,
// otherwise the lowest that fits. Without a snapshot the range is 100 to 10000 in steps of 100, so
// a remembered 3000 stays 3000.
std::int64_t floatingMiniSeededAmount(PortalGameKind kind, const PortalGameSnapshot* snapshot,
                                      std::int64_t remembered) {
    const std::int64_t lowest = snapshot ? std::max<std::int64_t>(snapshot->minAmount, 1) : 100;
    // The upper limit is never below the lower one: a minimum of 100 with a maximum of 0 gives the
    // range 100 to 100.
    const std::int64_t highest = snapshot ? std::max(lowest, snapshot->maxAmount) : 10000;
    // A step below 1 becomes 1, since the step is a divisor further down.
    const std::int64_t step = snapshot ? std::max<std::int64_t>(snapshot->anteStep, 1) : 100;
    // Ten-and-a-half has no step rule, so the range alone decides here.
    if (kind == PortalGameKind::tenhalf) return remembered > lowest && remembered <= highest ? remembered : lowest;
    // Rounds the minimum up and the maximum down to whole steps. With limits 150 and 1050 and step
    // 100, first is (150 + 99) / 100 * 100 = 200 and last is 1000; a remembered 500 is kept, while
    // 550 or 3000 gives 200.
    const std::int64_t first = (lowest + step - 1) / step * step;
    const std::int64_t last = highest / step * step;
    // No multiple of the step lies within the limits, as with 110 to 190 and step 100, where first
    // is 200 and last is 100. The plain minimum, 110, is returned then, though it is not a
    // multiple.
    if (last < first) return lowest;
    return remembered % step == 0 && remembered >= first && remembered <= last ? remembered : first;
}

// Digits are picked out before the cut, so separators use up none of the ten places: "12,500"
// becomes "12500". Ten digits always fit a 64-bit amount.
std::string floatingMiniAmountFilter(std::string_view text) {
    return platform::prefixGraphemes(platform::digitsOnly(text), 10);
}

// The returned closure holds copies and bindings instead of this view, so it can be called after
// the view has been rebuilt. The game is fixed here too: an action stays with the table it was
// drawn for even if another game is chosen meanwhile.
FloatingMiniTableAction FloatingMiniGameContent::tableAction() {
    auto model = model_;
    auto pending = pendingAction_.binding();
    auto failure = tableFailure_.binding();
    platform::UserDefaults* defaults = defaults_;
    const PortalGameKind kind = selectedGame_;
    return [model, pending, failure, defaults, kind](const std::string& action, std::int64_t amount,
                                                     std::int64_t roundID, bool confirm) {
        // Actions arriving while the session is busy with another are dropped, not queued, and
        // open no confirmation either.
        if (model->gameActionBusy.get()) return;
        if (confirm) {
            const bool fold = action == "fold";
            // Nothing is sent yet. The pending action keeps the game, amount and round, so the
            // alert's button can submit exactly what was pressed.
            pending.set(FloatingMiniPendingAction{kind, action, amount, roundID, fold ? "确认弃牌？" : "确认牌桌操作？",
                                                  fold ? "确认后将直接完成弃牌。" : "操作提交后会立即生效。"});
            return;
        }
        platform::spawn(model->executor(), submitTableAction(model, defaults, failure, kind, action, amount, roundID));
    };
}

Node FloatingMiniGameContent::panel(const PortalGameSnapshot* snapshot) {
    const std::string locale = model_->locale();
    // A card game that cannot be read says why, in its own words; the lobby's line stands in when
    // the game has none of its own.
    std::optional<std::string> cardError = observe(model_->gameLobbyError).get();
    const auto& loadErrors = observe(model_->gameLoadErrors).get();
    // The selected game's own error takes precedence over the lobby's. Either one shows only
    // without a snapshot: a table already held is drawn even when a later load failed.
    if (auto own = loadErrors.find(selectedGame_); own != loadErrors.end()) cardError = own->second;
    const FloatingMiniTableAction onAction = tableAction();
    switch (selectedGame_) {
        case PortalGameKind::zhajinhua:
            return snapshot ? view<FloatingMiniZhaPanel>(model_, *snapshot, zhajinhuaAmountText_.binding(), onAction)
                            : placeholder(cardError, "正在同步炸金花牌桌…");
        case PortalGameKind::tenhalf:
            return snapshot ? view<FloatingMiniTenHalfPanel>(model_, *snapshot, tenhalfAmountText_.binding(), onAction)
                            : placeholder(cardError, "正在同步十点半牌桌…");
        case PortalGameKind::showhand: {
            if (!snapshot) return placeholder(cardError, "正在同步梭哈牌桌…");
            FloatingMiniPanelPieces pieces;
            pieces.header = [](const PortalGameSnapshot& s) { return view<FloatingMiniGameHeader>(s); };
            pieces.playerRow = [locale](int index, const PortalGamePlayer& player, const std::string& status) {
                return view<FloatingMiniPlayerRow>(index, player, status, locale);
            };
            // The controls get the four-argument action and ignore the panel's own, so what they
            // send carries a round id they choose themselves.
            pieces.roundControls = [onAction, locale](PortalGameKind kind, const PortalGameSnapshot& s,
                                                      Binding<std::string> amountText, bool isBusy,
                                                      const FloatingMiniAction&) {
                return view<FloatingMiniRoundControls>(kind, s, std::move(amountText), isBusy, onAction, locale);
            };
            pieces.recentSettlement = [](const std::vector<PortalGameHistoryEntry>& entries) {
                return view<FloatingMiniRecentSettlement>(entries);
            };
            // A selected table counts from 1 up: 7 gives 7, while 0 falls back to the snapshot's
            // round. The three-argument action below has no place for a round, so this value is
            // bound into it.
            const std::int64_t roundID = snapshot->selectedTableID >= 1 ? snapshot->selectedTableID : snapshot->roundID;
            FloatingMiniAction threeWords = [onAction, roundID](const std::string& action, std::int64_t amount,
                                                                bool confirm) {
                onAction(action, amount, roundID, confirm);
            };
            return view<FloatingMiniShowhandPanel>(model_, *snapshot, showhandAmountText_.binding(), threeWords,
                                                   pieces);
        }
        // The wheel and the horse game are drawn from model fields and errors of their own; the
        // lobby snapshot passed in plays no part.
        case PortalGameKind::lucky: {
            const auto& lucky = observe(model_->lucky).get();
            if (!lucky) return placeholder(observe(model_->luckyError).get(), "正在同步幸运轮盘…");
            return view<FloatingMiniLuckyPanel>(model_, *lucky);
        }
        case PortalGameKind::horse: {
            const auto& horse = observe(model_->horse).get();
            if (!horse) return placeholder(observe(model_->horseError).get(), "正在同步养马状态…");
            return view<FloatingMiniHorsePanel>(model_, *horse, defaults_);
        }
    }
    // Reached only by a kind outside the cases above, since each of them returns.
    return EmptyView();
}

Node FloatingMiniGameContent::body() {
    const auto& lobby = observe(model_->gameLobby).get();
    const PortalGameSnapshot* snapshot = lobbySnapshot(lobby, selectedGame_);

    std::vector<Node> chips;
    for (PortalGameKind kind : allPortalGameKinds) {
        const bool current = kind == selectedGame_;
        Node label = Text(std::string(title(kind)));
        label.font(Font::caption2().bold())
            .foregroundStyle(current ? AppTheme::ink() : AppTheme::muted())
            .padding(EdgeInsets{5, 8, 5, 8})
            .background(
                Capsule(RoundedCornerStyle::continuous)
                    .fill(current ? AppTheme::accent().opacity(0.22) : AppTheme::pageBackground().opacity(0.45)))
            .overlay(
                Capsule(RoundedCornerStyle::continuous).stroke(current ? AppTheme::accent() : AppTheme::line(), 1));
        // The callback is copied so that the chip's closure does not depend on this view. A tap
        // only reports the kind, also for the chip already selected, and does nothing when no
        // callback was given.
        auto change = onGameChange_;
        Node chip = Button(label, [change, kind] {
            if (change) change(kind);
        });
        chip.buttonStyle("plain").accessibilityIdentifier("miniApp.game." + std::string(rawValue(kind)));
        if (current) chip.accessibilityAddTraits("isSelected");
        chips.push_back(std::move(chip));
    }
    // The chips' row is as tall as its chips: the panel's free height goes to the game's panel.
    Node picker = ScrollView(HStack(VerticalAlignment::center, 5, std::move(chips)), Axis::horizontal, false);
    picker.fixedSize(false, true).accessibilityIdentifier("miniApp.gamePicker");

    Node content = ScrollView(VStack(HorizontalAlignment::leading, 8, {panel(snapshot)}), Axis::vertical, false);
    content.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})
        .id("gamePanel")
        .accessibilityIdentifier("miniApp.gamePanel");

    Node open = Button(Text("打开完整游戏")
                           .font(Font::caption().bold())
                           .foregroundStyle(AppTheme::accent())
                           .frame(FrameLimits{.maxWidth = infinity, .minHeight = 32})
                           .background(
                               Capsule(RoundedCornerStyle::continuous).fill(AppTheme::pageBackground().opacity(0.62))),
                       onOpenFullScreen_);
    open.buttonStyle("plain").id("openGame").accessibilityIdentifier("miniApp.openGame");

    // A table action of this game that the session refused says why under the table, in sight
    // whatever the table's scroll, for as long as the session holds that line (the next action, or
    // anything else the session does, clears or replaces it). The table and the full-game button keep
    // their identities as the line comes and goes.
    std::vector<Node> parts{picker, content};
    const auto& sessionError = observe(model_->errorMessage).get();
    // The line needs a match in both game and text. After a refusal at zhajinhua, choosing
    // ten-and-a-half hides it, and returning brings it back if the session still holds the same
    // error.
    if (const auto& failed = tableFailure_.get();
        failed && failed->kind == selectedGame_ && sessionError && *sessionError == failed->text) {
        Node line = Text(failed->text);
        line.font(Font::caption2())
            .foregroundStyle(AppTheme::danger())
            .lineLimit(2)
            .fixedSize(false, true)
            .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
            .id("tableError")
            .accessibilityIdentifier("miniApp.tableError");
        parts.push_back(std::move(line));
    }
    parts.push_back(std::move(open));
    Node section = VStack(HorizontalAlignment::leading, 7, std::move(parts));
    section.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()})
        .accessibilityIdentifier("miniApp.games");

    // Seeds the empty stake texts of the three card tables each time the chosen game changes.
    auto model = model_;
    platform::UserDefaults* defaults = defaults_;
    std::vector<std::pair<PortalGameKind, Binding<std::string>>> texts{
        {PortalGameKind::zhajinhua, zhajinhuaAmountText_.binding()},
        {PortalGameKind::showhand, showhandAmountText_.binding()},
        {PortalGameKind::tenhalf, tenhalfAmountText_.binding()}};
    section.task(std::string(rawValue(selectedGame_)), TaskPriority::userInitiated,
                 [model, defaults, texts]() -> Task<void> {
                     for (const auto& [kind, text] : texts) {
                         // A text with content is left alone, so a typed amount survives a change
                         // of game. All three are checked on each run, not just the chosen game's.
                         if (!text.get().empty()) continue;
                         const std::int64_t remembered = floatingMiniStoredAmount(
                             kind, kind == PortalGameKind::zhajinhua ? 3000 : 100, store(defaults));
                         // The lobby is read when the task runs, since a snapshot pointer taken
                         // during drawing could be out of date by then.
                         text.set(std::to_string(
                             floatingMiniSeededAmount(kind, lobbySnapshot(model->gameLobby.get(), kind), remembered)));
                     }
                     co_return;
                 });

    // The confirmation of a table action that asks first.
    const auto pending = pendingAction_.get();
    auto pendingBinding = pendingAction_.binding();
    // The alert is shown exactly while an action is pending. Dismissing it in any way clears that
    // action; setting true does nothing, as there would be no action to show.
    Binding<bool> presented([pendingBinding] { return pendingBinding.get().has_value(); },
                            [pendingBinding](bool shown) {
                                if (!shown) pendingBinding.set(std::nullopt);
                            });
    std::vector<Node> buttons;
    if (pending) {
        // The buttons work on a copy, because confirming empties the pending state before the
        // action is sent.
        const FloatingMiniPendingAction chosen = *pending;
        auto failure = tableFailure_.binding();
        buttons.push_back(Button("确认", [model, defaults, chosen, pendingBinding, failure] {
            pendingBinding.set(std::nullopt);
            // Submits directly instead of calling the tableAction closure, which would store the
            // action as pending again and reopen the alert.
            platform::spawn(model->executor(), submitTableAction(model, defaults, failure, chosen.kind, chosen.action,
                                                                 chosen.amount, chosen.roundID));
        }));
        buttons.push_back(Button(
            "取消", [pendingBinding] { pendingBinding.set(std::nullopt); }, ButtonRole::cancel));
    }
    section.alert(pending ? pending->title : std::string(), presented, std::move(buttons),
                  pending ? std::optional<Node>(Text(pending->message)) : std::nullopt);
    return section;
}

}  // namespace varnu
