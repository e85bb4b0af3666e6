/*
 * Holds the decisions of the game sheet as functions without state: which actions a table offers
 * and how they are worded, what a tap leads to, which round is shown next, and whether typed
 * figures may be saved. They work on a snapshot and form texts passed in and return values, so a
 * caller must keep what has to survive between calls, such as the armed fold that `pressAction`
 * returns. Another group turns snapshots into string keys that differ when the listed parts
 * differ. Text figures are read through `parseWholeNumber`, so the checks, the messages and the
 * values sent agree on what counts as a number.
 */
#include "VarnuIOS/games/sheet/GameSheetRules.h"

#include <algorithm>
#include <cmath>

#include "Platform/Foundation/JSONReaders.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextFormat.h"
#include "VarnuIOS/model/chat/GameRoundRules.h"

namespace varnu {

namespace {

std::string grouped(std::int64_t amount, const std::string& locale) {
    return platform::formattedInteger(amount, locale);
}

// Used where an action key is compared for confirmation, so " Fold " and "fold" are treated alike
// there; `normalizedTableActionKey` changes case but does not trim.
std::string lowerTrimmed(std::string_view text) {
    return platform::lowercased(platform::trimmingWhitespaceAndNewlines(text));
}

// Looks for ASCII digits byte by byte. The bytes of Chinese characters in UTF-8 are all above that
// range, so they cannot match by accident, and full-width digits do not count either.
bool holdsDigit(std::string_view text) {
    for (char c : text)
        if (c >= '0' && c <= '9') return true;
    return false;
}

std::string flag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::optional<std::int64_t> parseWholeNumber(std::string_view text) { return platform::parseStrictDecimalInt64(text); }

// The view points at a literal and so outlives the call. A value outside the five cases gives an
// empty name.
std::string_view sheetGameName(PortalGameKind kind) {
    switch (kind) {
        case PortalGameKind::zhajinhua: return "炸金花";
        case PortalGameKind::showhand: return "梭哈";
        case PortalGameKind::tenhalf: return "十点半";
        case PortalGameKind::lucky: return "幸运轮盘";
        case PortalGameKind::horse: return "养马";
    }
    return "";
}

// Two spellings are folded into one: "view_hand" into "peek" and "open" into "showdown". Keys it
// does not know come back lowercased, so callers can still compare them.
std::string normalizedTableActionKey(std::string_view key) {
    std::string lower = platform::lowercased(key);
    if (lower == "view_hand") return "peek";
    if (lower == "open") return "showdown";
    return lower;
}

// Judges by the key alone. Folding asks in ten-and-a-half but not in the other games, and a key it
// does not know asks, so a new server action is confirmed until it is listed here.
bool actionRequiresConfirmation(PortalGameKind kind, std::string_view action) {
    const std::string key = lowerTrimmed(action);
    if (key == "join" || key == "start") return false;
    if (key == "fold") return kind == PortalGameKind::tenhalf;
    return true;
}

// The order of the tests decides. Joining and starting leave first, whatever their flags say, and
// so does zhajinhua's fold; then the server's flags win, so a zhajinhua raise marked destructive
// does ask. What remains for the other games falls to the rule by key.
bool actionNeedsConfirmation(PortalGameKind kind, const PortalGameAction& action) {
    const std::string key = lowerTrimmed(action.key);
    if (key == "join" || key == "start") return false;
    if (kind == PortalGameKind::zhajinhua && key == "fold") return false;  // two taps instead
    if (action.destructive || action.requiresConfirmation) return true;
    // Zhajinhua's own moves go out on one tap; the other tables ask as their table says.
    if (kind == PortalGameKind::zhajinhua) return false;
    return actionRequiresConfirmation(kind, key);
}

// Works in two passes over the actions left after join, start and status are dropped. The first
// puts the known moves in a fixed order, taking the first action for each; the second appends the
// rest in the server's order. For example raise, view_hand, peek, tip, join becomes view_hand,
// raise, tip: the later peek is dropped because its slot is already filled.
std::vector<PortalGameAction> availableTableActions(const std::vector<PortalGameAction>& actions) {
    std::vector<PortalGameAction> remaining;
    for (const auto& action : actions) {
        const std::string lower = platform::lowercased(action.key);
        if (lower != "join" && lower != "start" && lower != "status") remaining.push_back(action);
    }
    std::vector<PortalGameAction> ordered;
    std::vector<std::string> taken;
    // Marks by position rather than by key, so that a second action with the same key is told
    // apart from the one already placed.
    std::vector<bool> used(remaining.size(), false);
    for (const char* key : {"peek", "fold", "call", "raise", "showdown"}) {
        for (std::size_t i = 0; i < remaining.size(); ++i) {
            if (!used[i] && normalizedTableActionKey(remaining[i].key) == key) {
                ordered.push_back(remaining[i]);
                used[i] = true;
                taken.emplace_back(key);
                break;
            }
        }
    }
    for (std::size_t i = 0; i < remaining.size(); ++i) {
        if (used[i]) continue;
        const std::string key = normalizedTableActionKey(remaining[i].key);
        // Drops duplicates of the five known moves only; two actions sharing an unknown key are
        // both kept.
        if (std::find(taken.begin(), taken.end(), key) == taken.end()) ordered.push_back(remaining[i]);
    }
    return ordered;
}

// Zhajinhua's bar loses the start action and gets the fixed order. The other games keep start and
// the server's order, and their keys are compared exactly, without changing case.
std::vector<PortalGameAction> sheetBarActions(PortalGameKind kind, const std::vector<PortalGameAction>& actions) {
    if (kind == PortalGameKind::zhajinhua) return availableTableActions(actions);
    std::vector<PortalGameAction> kept;
    for (const auto& action : actions)
        if (action.key != "join" && action.key != "status") kept.push_back(action);
    return kept;
}

// Known moves get fixed words in place of the server's label. An amount below 1 counts as none, so
// a call of 0 reads "跟注" without a figure. An unknown move shows its label, or its key when the
// label is empty, so the button is not left blank for want of a label.
std::string tableActionLabel(const PortalGameAction& action, const std::string& locale) {
    const std::string key = platform::lowercased(action.key);
    if (key == "peek" || key == "view_hand") return "查看手牌";
    if (key == "fold") return "弃牌";
    if (key == "call") return action.amount >= 1 ? "跟注 " + grouped(action.amount, locale) : "跟注";
    if (key == "raise") return action.amount >= 1 ? "加注 " + grouped(action.amount, locale) : "加注";
    if (key == "open" || key == "showdown") return "发起比牌";
    return action.label.empty() ? action.key : action.label;
}

std::string buttonTitle(PortalGameKind kind, const PortalGameAction& action, const std::string& locale) {
    if (kind == PortalGameKind::zhajinhua) return tableActionLabel(action, locale);
    std::string label = platform::trimmingWhitespaceAndNewlines(action.label);
    // Adds the amount only where the label has no digit yet: "跟注" with 200 becomes "跟注 200", while
    // a label that already reads "跟注 200" is left alone instead of showing the figure twice.
    if (kind == PortalGameKind::showhand && action.amount >= 1 && !holdsDigit(label))
        label += " " + grouped(action.amount, locale);
    return label;
}

// Normalizing first gives both spellings of a move one colour. Peeking has no test of its own and
// shares the last colour with the unknown keys.
platform::ui::Color tableActionTint(std::string_view key) {
    const std::string normalized = normalizedTableActionKey(key);
    if (normalized == "fold") return platform::ui::Color::srgb(255 / 255.0, 130 / 255.0, 145 / 255.0);
    if (normalized == "call") return platform::ui::Color::srgb(245 / 255.0, 201 / 255.0, 109 / 255.0);
    if (normalized == "raise" || normalized == "showdown")
        return platform::ui::Color::srgb(117 / 255.0, 221 / 255.0, 187 / 255.0);
    return platform::ui::Color::srgb(66 / 255.0, 207 / 255.0, 226 / 255.0);
}

// Only the exact key "fold" gets the fold wording. An amount below 1 is left out of the message
// but still stored in the confirmation.
GameActionConfirmation makeGameActionConfirmation(PortalGameKind kind, std::string action, std::int64_t amount,
                                                  std::int64_t roundID, const std::string& locale) {
    GameActionConfirmation confirmation;
    confirmation.kind = kind;
    confirmation.amount = amount;
    confirmation.roundID = roundID;
    if (action == "fold") {
        confirmation.title = "确认弃牌？";
        confirmation.message = "确认后将直接完成弃牌。";
    } else {
        confirmation.title = "确认牌桌操作？";
        confirmation.message = "操作提交后会立即生效";
        if (amount >= 1) confirmation.message += "，金额 " + grouped(amount, locale) + " 银元";
        confirmation.message += "。";
    }
    // Moved last, because the comparison with "fold" above still needs the string.
    confirmation.action = std::move(action);
    return confirmation;
}

// Turns one tap into a route, an amount and the next state of the fold arm, and sends nothing
// itself. The caller has to store `press.fold` and pass it in at the next tap, or a zhajinhua fold
// would be armed again and again without going out.
ActionPress pressAction(PortalGameKind kind, const PortalGameAction& action, const PortalGameSnapshot& snapshot,
                        std::int64_t roundID, std::int64_t enteredAmount, ZhajinhuaFoldArm fold) {
    ActionPress press;
    press.key = action.key;
    press.roundID = roundID;
    press.fold = fold;
    // An amount set by the server wins over the typed one. The typed figure is used only for a
    // start, or for a ten-and-a-half join, when the action carries no amount; a call without one
    // does not pick up what stands in the amount field.
    if (action.amount >= 1) press.amount = action.amount;
    else if (action.key == "start" || (kind == PortalGameKind::tenhalf && action.key == "join"))
        press.amount = enteredAmount;
    // Folding in zhajinhua takes two taps unless the snapshot already asks for the confirmation.
    // The first tap on round 12 returns armFold with the arm set for 12; the second finds it and
    // returns sendNow with the arm cleared. The arm counts for its own round only, so a tap on
    // round 13 arms 13 instead of folding.
    if (kind == PortalGameKind::zhajinhua && platform::lowercased(action.key) == "fold") {
        const bool armedHere = fold.armed && fold.roundID == roundID;
        if (!snapshot.foldConfirm && !armedHere) {
            press.route = ActionPress::Route::armFold;
            press.fold = {true, roundID};
            return press;
        }
        press.route = ActionPress::Route::sendNow;
        press.fold = {};
        return press;
    }
    // Start and join are excluded here by name because `actionNeedsConfirmation` answers false for
    // both; without this they would go out at once instead of taking the request route.
    const bool plain = !action.destructive && !action.requiresConfirmation && action.key != "start" &&
                       action.key != "join";
    press.route = plain && !actionNeedsConfirmation(kind, action) ? ActionPress::Route::sendNow
                                                                  : ActionPress::Route::request;
    return press;
}

// Uses the same test as the fold branch of `pressAction`, so the button reads "确认弃牌" exactly when
// the next tap would send the fold. The two conditions must be changed together.
std::string actionTitle(PortalGameKind kind, const PortalGameAction& action, const PortalGameSnapshot& snapshot,
                        std::int64_t roundID, ZhajinhuaFoldArm fold, const std::string& locale) {
    if (kind == PortalGameKind::zhajinhua && platform::lowercased(action.key) == "fold" &&
        (snapshot.foldConfirm || (fold.armed && fold.roundID == roundID)))
        return "确认弃牌";
    return buttonTitle(kind, action, locale);
}

// A round the member has focused comes first, then the server's selected table, then the
// snapshot's own round. Values below 1 mean none in the first two, while the last is returned as
// it is and may be 0.
std::int64_t displayedRoundID(std::int64_t focused, const PortalGameSnapshot& snapshot) {
    if (focused >= 1) return focused;
    if (snapshot.selectedTableID > 0) return snapshot.selectedTableID;
    return snapshot.roundID;
}

// Needs two separate passes: in a single one, a selected table early in the list would win over
// the exact round further down. With neither found it takes the first table, and an empty list
// gives nothing.
std::optional<PortalGameTable> tableForActions(const std::vector<PortalGameTable>& tables, std::int64_t roundID) {
    for (const auto& table : tables)
        if (table.roundID == roundID) return table;
    for (const auto& table : tables)
        if (table.selected) return table;
    if (!tables.empty()) return tables.front();
    return std::nullopt;
}

// Picks where to go after a settlement and does not return the settled round itself. A table the
// member has joined comes first, then the selected table, then the active round, then the first
// open table. With round 8 settled and tables 8, 9 and 10 open, of which 10 is joined, the answer
// is 10.
std::optional<std::int64_t> nextRound(std::int64_t settledRound, const PortalGameSnapshot& snapshot) {
    // Pointers into `snapshot.tables`, valid because the snapshot is not changed during the call;
    // only numbers leave the function.
    std::vector<const PortalGameTable*> candidates;
    for (const auto& table : snapshot.tables) {
        if (table.roundID > 0 && table.roundID != settledRound && !isClosedGamePhase(table.phase))
            candidates.push_back(&table);
    }
    for (const auto* table : candidates)
        if (table->action == "joined") return table->roundID;
    if (snapshot.selectedTableID > 0 && snapshot.selectedTableID != settledRound) return snapshot.selectedTableID;
    if (snapshot.active && snapshot.roundID > 0 && snapshot.roundID != settledRound) return snapshot.roundID;
    if (!candidates.empty()) return candidates.front()->roundID;
    return std::nullopt;
}

// Removes the prefix wherever it occurs and reads what remains: "history-482" gives 482. If
// anything but a whole number is left, the result is 0, which the other functions here treat as no
// round. The 8 is the length of the prefix and must follow it.
std::int64_t roundIDFromEntryID(std::string_view entryID) {
    std::string rest(entryID);
    for (std::size_t at; (at = rest.find("history-")) != std::string::npos;) rest.erase(at, 8);
    return parseWholeNumber(rest).value_or(0);
}

// Joins the fields that describe the tables into one string, so two snapshots that agree in all of
// them give equal keys. Tables appear in list order, so a mere reordering changes the key too. Of
// the history only the first entry counts.
std::string tableStateKey(PortalGameKind kind, const std::optional<PortalGameSnapshot>& snapshot) {
    const std::string raw(rawValue(kind));
    if (!snapshot) return raw + "-empty";
    std::string tables;
    for (std::size_t i = 0; i < snapshot->tables.size(); ++i) {
        const auto& t = snapshot->tables[i];
        if (i) tables += ",";
        tables += std::to_string(t.roundID) + ":" + t.action + ":" + flag(t.selected) + ":" + t.phase;
    }
    return raw + "|" + flag(snapshot->active) + "|" + std::to_string(snapshot->roundID) + "|" +
           std::to_string(snapshot->selectedTableID) + "|" + flag(snapshot->selfJoined) + "|" + snapshot->revision +
           "|" + tables + "|" + (snapshot->history.empty() ? std::string() : snapshot->history.front().id);
}

// Also covers what lies outside the snapshot: whether the sign-up result is ready, whether a table
// is open, and which round is focused. Four history ids are included at most, which keeps the key
// short with a long history. Without a snapshot only the kind and the open flag remain.
std::string settlementKey(PortalGameKind kind, const std::optional<PortalGameSnapshot>& snapshot,
                          bool signupResultReady, bool tableOpen, std::int64_t focusedRoundID) {
    const std::string raw(rawValue(kind));
    if (!snapshot) return raw + "-settlement-empty-" + flag(tableOpen);
    std::string ids;
    for (std::size_t i = 0; i < snapshot->history.size() && i < 4; ++i) ids += (i ? "," : "") + snapshot->history[i].id;
    return raw + "-settlement-" + flag(signupResultReady) + "-" + snapshot->revision + "-" + flag(tableOpen) + "-" +
           std::to_string(focusedRoundID) + "-" + flag(snapshot->active) + "-" + std::to_string(snapshot->roundID) +
           "-" + std::to_string(snapshot->selectedTableID) + "-" + ids;
}

// Built from the four saved settings alone, without the revision, so a newer snapshot with the
// same settings gives the same key.
std::string autoSignupFormKey(PortalGameKind kind, const std::optional<PortalGameSnapshot>& snapshot) {
    const std::string raw(rawValue(kind));
    if (!snapshot) return raw + "-loading";
    const auto& a = snapshot->autoSignup;
    return raw + "-" + flag(a.enabled) + "-" + std::to_string(a.minAmount) + "-" + std::to_string(a.maxAmount) + "-" +
           std::to_string(a.remainingRounds);
}

// The `pending` flag is part of the key even without a snapshot, so a change of it shows before
// the first one has arrived.
std::string autoEntryKey(PortalGameKind kind, const std::optional<PortalGameSnapshot>& snapshot, bool pending) {
    const std::string raw(rawValue(kind));
    if (!snapshot) return raw + "-auto-entry-empty-" + flag(pending);
    return raw + "-auto-entry-" + flag(pending) + "-" + flag(snapshot->autoSignup.enabled) + "-" +
           flag(snapshot->selfJoined) + "-" + std::to_string(snapshot->selectedTableID) + "-" +
           std::to_string(snapshot->roundID) + "-" + snapshot->revision;
}

// With the chat closed the key is the same for all games and rounds. Open, it uses the focused
// round, else the selected table, else 0, so moving to another table changes the key.
std::string gameChannelKey(PortalGameKind kind, bool chatOpen, std::int64_t focusedRoundID,
                           const std::optional<PortalGameSnapshot>& snapshot) {
    if (!chatOpen) return "closed";
    std::int64_t round = focusedRoundID >= 1 ? focusedRoundID : snapshot ? snapshot->selectedTableID : 0;
    return std::string(rawValue(kind)) + "-game-channel-" + std::to_string(round);
}

std::string amountStorageKey(PortalGameKind kind) { return "varnu.game.amount." + std::string(rawValue(kind)); }

// Returns the first problem found, in the order readable amounts, range, order of the two, rounds.
// It accepts the same forms as `autoSignupIsValid`; a limit changed in one has to be changed in
// the other.
std::optional<std::string> autoSignupValidationError(const AutoSignupForm& form, const PortalGameSnapshot& snapshot,
                                                     const std::string& locale) {
    // Off, the save sends figures the model accepts (autoSignupValuesToTurnOff): hidden fields hold nothing back.
    if (!form.enabled) return std::nullopt;
    const auto low = parseWholeNumber(form.minText);
    const auto high = parseWholeNumber(form.maxText);
    if (!low || !high) return std::string("请输入有效的最低和最高金额");
    if (*low < snapshot.minAmount || *high > snapshot.maxAmount)
        return "金额需在 " + grouped(snapshot.minAmount, locale) + "–" + grouped(snapshot.maxAmount, locale) +
               " 银元之间";
    if (*high < *low) return std::string("最低金额不能高于最高金额");
    const auto rounds = parseWholeNumber(form.roundsText);
    if (!rounds || *rounds < 1 || *rounds > 100) return std::string("自动报名局数需为 1–100");
    return std::nullopt;
}

// Puts the typed texts into the sentence unparsed, so it suits a form that has already passed
// validation.
std::string autoSignupConfirmationMessage(const AutoSignupForm& form) {
    if (!form.enabled) return "关闭后，服务端将不再为你自动报名新牌桌。";
    return "开启后，服务端会按 " + form.minText + "–" + form.maxText + " 银元自动报名 " + form.roundsText +
           " 局；可能产生银元消耗。";
}

// Both ends of the range are allowed: with 100 to 10000, "100" and "10000" pass and "99" does not.
// Text that is no whole number fails before anything is compared.
bool amountIsValid(std::string_view amountText, const PortalGameSnapshot& snapshot) {
    const auto amount = parseWholeNumber(amountText);
    return amount && *amount >= snapshot.minAmount && *amount <= snapshot.maxAmount;
}

bool autoSignupIsValid(const AutoSignupForm& form, const PortalGameSnapshot& snapshot) {
    if (!form.enabled) return true;
    const auto low = parseWholeNumber(form.minText);
    const auto high = parseWholeNumber(form.maxText);
    const auto rounds = parseWholeNumber(form.roundsText);
    if (!low || !high || !rounds) return false;
    return *low >= snapshot.minAmount && *high <= snapshot.maxAmount && *low <= *high && *rounds >= 1 && *rounds <= 100;
}

// The result is at least 1, so the remainders taken with it cannot divide by zero when the
// snapshot carries a step of 0 or less. Ten-and-a-half ignores the snapshot's step.
std::int64_t autoStartStep(PortalGameKind kind, const PortalGameSnapshot& snapshot) {
    if (kind == PortalGameKind::tenhalf) return 1;
    return snapshot.anteStep >= 2 ? snapshot.anteStep : 1;
}

// The amount must lie in the range and be a multiple of the step itself, counted from 0 and not
// from the minimum: with a step of 50, 150 passes and 120 fails. Unreadable rounds count as 0 and
// so fail the lower limit.
bool autoStartIsValid(PortalGameKind kind, const AutoStartForm& form, const PortalGameSnapshot& snapshot) {
    if (!form.enabled) return true;
    const std::int64_t amount = parseWholeNumber(form.amountText).value_or(0);
    const std::int64_t rounds = parseWholeNumber(form.roundsText).value_or(0);
    return amount >= snapshot.minAmount && amount <= snapshot.maxAmount &&
           amount % autoStartStep(kind, snapshot) == 0 && rounds >= 1 && rounds <= 100;
}

namespace {

// Rounds for a form being switched off: "250" becomes 100, "0" becomes 1, and unreadable text
// becomes 5. The clamp runs on the 64-bit value before the cast, so a huge figure cannot wrap
// around in the int.
int autoFormOffRounds(std::string_view text) {
    const auto rounds = parseWholeNumber(text);
    return rounds ? static_cast<int>(std::clamp<std::int64_t>(*rounds, 1, 100)) : 5;
}

std::int64_t autoFormWithinRange(std::int64_t value, const PortalGameSnapshot& snapshot) {
    // This must come before the clamp, because std::clamp is undefined when its lower bound is
    // above its upper one.
    if (snapshot.minAmount > snapshot.maxAmount) return value;  // no figure passes: the model says so
    return std::clamp(value, snapshot.minAmount, snapshot.maxAmount);
}

}  // namespace

// Switching off still sends a full set of figures. The typed pair is kept only if both figures are
// good together; otherwise both come from the snapshot's saved settings, so a typed minimum is not
// mixed with a saved maximum.
AutoSignupValues autoSignupValuesToTurnOff(const AutoSignupForm& form, const PortalGameSnapshot& snapshot) {
    AutoSignupValues values;
    values.rounds = autoFormOffRounds(form.roundsText);
    const auto low = parseWholeNumber(form.minText);
    const auto high = parseWholeNumber(form.maxText);
    if (low && high && *low >= snapshot.minAmount && *high <= snapshot.maxAmount && *low <= *high) {
        values.minAmount = *low;
        values.maxAmount = *high;
        return values;
    }
    values.minAmount = autoFormWithinRange(snapshot.autoSignup.minAmount, snapshot);
    // Keeps the pair in order when the saved one is not: in a range of 100 to 10000, a saved 500
    // and 200 become 500 and 500.
    values.maxAmount = std::max(values.minAmount, autoFormWithinRange(snapshot.autoSignup.maxAmount, snapshot));
    return values;
}

// Tries the typed amount, then the saved one, then a figure worked out from the range, and takes
// the first that fits. The rounds are settled on their own, so a bad amount does not discard good
// rounds.
AutoStartValues autoStartValuesToTurnOff(PortalGameKind kind, const AutoStartForm& form,
                                         const PortalGameSnapshot& snapshot) {
    AutoStartValues values;
    values.rounds = autoFormOffRounds(form.roundsText);
    const std::int64_t step = autoStartStep(kind, snapshot);
    auto fits = [&](std::int64_t amount) {
        return amount >= snapshot.minAmount && amount <= snapshot.maxAmount && amount % step == 0;
    };
    if (const auto typed = parseWholeNumber(form.amountText); typed && fits(*typed)) {
        values.amount = *typed;
    } else if (fits(snapshot.autoStart.amount)) {
        values.amount = snapshot.autoStart.amount;
    } else {
        // The lowest multiple of the step at or above the minimum (the minimum itself when none fits).
        std::int64_t lowest = snapshot.minAmount;
        // With a minimum of 120 and a step of 50 the remainder is 20, so 30 is added and 150 is
        // tried.
        const std::int64_t rest = lowest % step;
        if (rest != 0) {
            std::int64_t raised = 0;
            // In C++ the remainder of a negative number is negative or zero: for -7 and a step of
            // 5 it is -2, and adding 2 reaches -5, the next multiple upwards.
            const std::int64_t toNext = rest > 0 ? step - rest : -rest;
            // The sum is checked for overflow before `raised` is used, and a multiple beyond the
            // maximum is refused by `fits`; in both cases `lowest` stays at the minimum.
            if (!__builtin_add_overflow(lowest, toNext, &raised) && fits(raised)) lowest = raised;
        }
        values.amount = lowest;
    }
    return values;
}

// Covers the saved automatic start settings and the round now running, so the key also changes
// when the server moves on to another round with the settings untouched.
std::string autoStartLoadKey(PortalGameKind kind, const PortalGameSnapshot& snapshot) {
    const auto& a = snapshot.autoStart;
    return std::string(rawValue(kind)) + "-" + flag(a.enabled) + "-" + std::to_string(a.amount) + "-" +
           std::to_string(a.remainingRounds) + "-" + std::to_string(a.runningRoundID);
}

// Fills the form from the saved settings. A saved amount below 1 counts as unset: with a minimum
// of 100 and a snapshot amount of 50 the field starts at "100". Rounds below 1 start at "5", the
// same figure `autoFormOffRounds` falls back to.
AutoStartForm autoStartFormFrom(const PortalGameSnapshot& snapshot) {
    AutoStartForm form;
    form.enabled = snapshot.autoStart.enabled;
    const std::int64_t amount = snapshot.autoStart.amount >= 1 ? snapshot.autoStart.amount
                                                               : std::max(snapshot.minAmount, snapshot.amount);
    form.amountText = std::to_string(amount);
    form.roundsText = snapshot.autoStart.remainingRounds >= 1 ? std::to_string(snapshot.autoStart.remainingRounds)
                                                              : "5";
    return form;
}

std::string autoStartConfirmationMessage(PortalGameKind kind, const AutoStartForm& form) {
    const std::string name(sheetGameName(kind));
    if (!form.enabled) return "关闭后服务端将停止自动创建" + name + "牌桌。";
    return "将按 " + form.amountText + " 银元自动创建 " + form.roundsText + " 局" + name +
           "；每局结束后自动扣减剩余局数。";
}

// The first match wins, so a running submission hides the turn, and being on turn hides the plain
// joined text.
std::string actionBarStatusText(PortalGameKind kind, bool busy, const PortalGameSnapshot& snapshot) {
    if (busy) return "正在提交牌桌操作";
    if (snapshot.selfIsTurn) return kind == PortalGameKind::zhajinhua ? "现在轮到你操作" : "轮到你操作";
    if (snapshot.selfJoined) return "等待牌桌操作";
    if (snapshot.active) return "观战";
    return "等待开桌";
}

// Rounds up, so the count does not reach its end early: a deadline 5.4 seconds away reads "6秒".
// The second value turns true from 5 seconds down; the third is true only with the waiting text.
CountdownText countdownText(std::int64_t deadlineAtMilliseconds, double nowSecondsSince1970) {
    const double seconds = std::ceil(static_cast<double>(deadlineAtMilliseconds) / 1000.0 - nowSecondsSince1970);
    // Written as a negation so that a NaN, for which every comparison is false, also ends up here
    // instead of in the cast below.
    if (!(seconds >= 1)) return {"等待同步", false, true};
    // The cap keeps the double inside the range of the 64-bit integer, since casting a larger one
    // is undefined.
    const auto whole = static_cast<std::int64_t>(std::min(seconds, 1e15));
    return {std::to_string(whole) + "秒", whole <= 5, false};
}

// Returns four cells in a fixed order. Without a table the head count comes from the snapshot's
// player list with 10 as the number of seats, so three players read "3/10".
std::vector<StripCell> tableStripCells(const std::optional<PortalGameTable>& table, const PortalGameSnapshot& snapshot,
                                       std::int64_t activeRoundID) {
    std::vector<StripCell> cells;
    cells.push_back({"牌桌", "#" + std::to_string(activeRoundID), false});
    cells.push_back({"状态", snapshot.phase, true});
    cells.push_back({"人数",
                     table ? std::to_string(table->players) + "/" + std::to_string(table->maxPlayers)
                           : std::to_string(snapshot.players.size()) + "/10",
                     false});
    // Tested from the most specific state down: a member on turn sees that rather than "已报名", and
    // "观战" appears only for an active round the member has not joined.
    const char* mine = snapshot.selfIsTurn   ? "轮到你"
                       : snapshot.selfJoined ? "已报名"
                       : snapshot.active     ? "观战"
                                             : "未报名";
    cells.push_back({"我的状态", mine, false});
    return cells;
}

}  // namespace varnu
