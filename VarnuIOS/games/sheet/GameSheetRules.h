#pragma once
// The rules of a card game's detail sheet that hold no view: which actions a table offers and in
// which order, their titles and tints, which ones are confirmed first and with what text, where a
// button press leads (sent now, asked first, or the zhajinhua fold armed for a second tap), the
// round a settled round hands over to, the identities that restart the sheet's keyed tasks, the
// checks of the automatic sign-up and start forms, and the texts of the action bar and the table
// strip. Pure; any thread.
//
// Two rules differ from what a plain reading of the table rules would send:
//  - a server action marked destructive or requiring confirmation is always confirmed, and so is
//    every showhand and ten-and-a-half move the confirmation table names (not only those routed
//    through a request): a raise never goes out on one tap where the table asks for a second look;
//  - the zhajinhua fold arms on its first tap for the round the sheet shows even when that round is
//    0 (no round known yet), so the second tap sends it and the portal's answer is shown, where the
//    button would otherwise stay silent for good.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/UI/Color.h"
#include "VarnuIOS/games/model/GameActionConfirmation.h"
#include "VarnuIOS/model/portal/PortalGameAction.h"
#include "VarnuIOS/model/portal/PortalGameHistoryEntry.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"
#include "VarnuIOS/model/portal/PortalGameSnapshot.h"
#include "VarnuIOS/model/portal/PortalGameTable.h"

namespace varnu {

// ---- numbers as typed: an optional "+" or "-" and ASCII digits only, within 64 bits; else none.
std::optional<std::int64_t> parseWholeNumber(std::string_view text);

// ---- game names of the sheet: "炸金花", "梭哈", "十点半", "幸运轮盘", "养马".
std::string_view sheetGameName(PortalGameKind kind);

// ---- the action vocabulary
// Lower-cased; "view_hand" -> "peek", "open" -> "showdown".
std::string normalizedTableActionKey(std::string_view key);
// The confirmation table on the key trimmed and lower-cased: never for "join" and "start", never for
// the zhajinhua fold (two taps) and the showhand fold, for every other key.
bool actionRequiresConfirmation(PortalGameKind kind, std::string_view action);
// Whether this offered action is asked about before it is sent (the flags of the server, and for
// showhand and ten-and-a-half the table above); never for "join" and "start" and the zhajinhua fold.
bool actionNeedsConfirmation(PortalGameKind kind, const PortalGameAction& action);
// The zhajinhua bar: "join", "start" and "status" dropped, then the first of each of peek, fold,
// call, raise, showdown (normalized), then the rest whose normalized key was not taken, in order.
std::vector<PortalGameAction> availableTableActions(const std::vector<PortalGameAction>& actions);
// What the sheet's bar offers for `kind`: availableTableActions for zhajinhua, else the actions
// without "join" and "status".
std::vector<PortalGameAction> sheetBarActions(PortalGameKind kind, const std::vector<PortalGameAction>& actions);
// The zhajinhua labels ("查看手牌", "弃牌", "跟注 500", "加注 1,000", "发起比牌", else the label or key).
std::string tableActionLabel(const PortalGameAction& action, const std::string& locale);
// The per-game title of a button before the zhajinhua fold's second-tap title.
std::string buttonTitle(PortalGameKind kind, const PortalGameAction& action, const std::string& locale);
// fold (255,130,145), call (245,201,109), raise and showdown (117,221,187), else (66,207,226).
platform::ui::Color tableActionTint(std::string_view key);

// The confirmation of `action` at `roundID`: "确认弃牌？" / "确认后将直接完成弃牌。" for "fold", else
// "确认牌桌操作？" / "操作提交后会立即生效[，金额 N 银元]。".
GameActionConfirmation makeGameActionConfirmation(PortalGameKind kind, std::string action, std::int64_t amount,
                                                  std::int64_t roundID, const std::string& locale);

// ---- where a press of an action-bar button leads
struct ZhajinhuaFoldArm {
    bool armed = false;        // a first tap waits for its second
    std::int64_t roundID = 0;  // the round it was armed for
    bool operator==(const ZhajinhuaFoldArm&) const = default;
};
struct ActionPress {
    enum class Route { armFold, sendNow, request };
    Route route = Route::sendNow;
    std::string key;
    std::int64_t amount = 0;
    std::int64_t roundID = 0;
    ZhajinhuaFoldArm fold;  // the fold's arm after the press
};
// The press of `action` with the bar's `snapshot` while the sheet shows `roundID`, the amount typed
// being `enteredAmount` and the fold armed as `fold`.
ActionPress pressAction(PortalGameKind kind, const PortalGameAction& action, const PortalGameSnapshot& snapshot,
                        std::int64_t roundID, std::int64_t enteredAmount, ZhajinhuaFoldArm fold);
// The button's title: "确认弃牌" for a zhajinhua fold the server asks to confirm or that is armed
// for `roundID`, else buttonTitle.
std::string actionTitle(PortalGameKind kind, const PortalGameAction& action, const PortalGameSnapshot& snapshot,
                        std::int64_t roundID, ZhajinhuaFoldArm fold, const std::string& locale);

// ---- rounds and tables
// `focused` when at least 1, else the snapshot's selected table when above 0, else its round.
std::int64_t displayedRoundID(std::int64_t focused, const PortalGameSnapshot& snapshot);
// The table of `roundID`, else the selected one, else the first; none without tables.
std::optional<PortalGameTable> tableForActions(const std::vector<PortalGameTable>& tables, std::int64_t roundID);
// The round a settled round hands over to: an open "joined" table, the selected table, the active
// round, the first open table (never the settled round, never a table in a closed phase); none.
std::optional<std::int64_t> nextRound(std::int64_t settledRound, const PortalGameSnapshot& snapshot);
// "history-123" -> 123; any other text after the "history-" parts are removed -> 0.
std::int64_t roundIDFromEntryID(std::string_view entryID);

// ---- identities of the keyed tasks
std::string tableStateKey(PortalGameKind kind, const std::optional<PortalGameSnapshot>& snapshot);
// `signupResultReady`: the sign-up's result can be taken now (the signed-up round is over in the
// snapshot and no load of the kind runs or failed). It stands where the kind's loading flag would:
// the flag comes and goes with every poll, the readiness only when the result's moment comes, and
// it comes also after a reply equal to the last, as the load ends.
std::string settlementKey(PortalGameKind kind, const std::optional<PortalGameSnapshot>& snapshot,
                          bool signupResultReady, bool tableOpen, std::int64_t focusedRoundID);
std::string autoSignupFormKey(PortalGameKind kind, const std::optional<PortalGameSnapshot>& snapshot);
std::string autoEntryKey(PortalGameKind kind, const std::optional<PortalGameSnapshot>& snapshot, bool pending);
std::string gameChannelKey(PortalGameKind kind, bool chatOpen, std::int64_t focusedRoundID,
                           const std::optional<PortalGameSnapshot>& snapshot);
// "varnu.game.amount.<kind>".
std::string amountStorageKey(PortalGameKind kind);

// ---- the automatic sign-up form
struct AutoSignupForm {
    bool enabled = false;
    std::string minText, maxText, roundsText = "5";
};
// The form's message against the snapshot's limits, none when it may be saved.
std::optional<std::string> autoSignupValidationError(const AutoSignupForm& form, const PortalGameSnapshot& snapshot,
                                                     const std::string& locale);
std::string autoSignupConfirmationMessage(const AutoSignupForm& form);
// The dashboard's rules that enable its buttons.
bool amountIsValid(std::string_view amountText, const PortalGameSnapshot& snapshot);
bool autoSignupIsValid(const AutoSignupForm& form, const PortalGameSnapshot& snapshot);
// What a save with the switch off sends. The server then acts on the switch alone and the app
// model lets any figures through, but the fields are hidden while it is off: the typed figures
// when they lie in the game's range, else the server's own setting held within it (rounds within
// 1–100, 5 when not a number), so the portal is never sent a figure the member cannot see or mend.
struct AutoSignupValues {
    std::int64_t minAmount = 0, maxAmount = 0;
    int rounds = 5;
    bool operator==(const AutoSignupValues&) const = default;
};
AutoSignupValues autoSignupValuesToTurnOff(const AutoSignupForm& form, const PortalGameSnapshot& snapshot);

// ---- the automatic start form
struct AutoStartForm {
    bool enabled = false;
    std::string amountText, roundsText = "5";
};
std::int64_t autoStartStep(PortalGameKind kind, const PortalGameSnapshot& snapshot);
bool autoStartIsValid(PortalGameKind kind, const AutoStartForm& form, const PortalGameSnapshot& snapshot);
// The same for the automatic start: the typed amount when it lies in the range on the step, else
// the server's amount, else the lowest amount on the step; rounds as for the sign-up.
struct AutoStartValues {
    std::int64_t amount = 0;
    int rounds = 5;
    bool operator==(const AutoStartValues&) const = default;
};
AutoStartValues autoStartValuesToTurnOff(PortalGameKind kind, const AutoStartForm& form,
                                         const PortalGameSnapshot& snapshot);
std::string autoStartLoadKey(PortalGameKind kind, const PortalGameSnapshot& snapshot);
// The form as the server's setting fills it once.
AutoStartForm autoStartFormFrom(const PortalGameSnapshot& snapshot);
std::string autoStartConfirmationMessage(PortalGameKind kind, const AutoStartForm& form);

// ---- texts of the action bar and the strip
std::string actionBarStatusText(PortalGameKind kind, bool busy, const PortalGameSnapshot& snapshot);
struct CountdownText {
    std::string text;
    bool urgent = false;   // 1 to 5 seconds: the negative colour
    bool waiting = false;  // "等待同步"
};
CountdownText countdownText(std::int64_t deadlineAtMilliseconds, double nowSecondsSince1970);
struct StripCell {
    std::string title, value;
    bool gold = false;
};
std::vector<StripCell> tableStripCells(const std::optional<PortalGameTable>& table, const PortalGameSnapshot& snapshot,
                                       std::int64_t activeRoundID);

}  // namespace varnu
