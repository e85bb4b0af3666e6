/*
 * Carries out the sheet's operations by gathering its published fields, handing them to the free
 * rule functions of the games code and writing back what those decide. Most table actions pass
 * through requestAction(), which either stores a confirmation for the alert or starts
 * runTableAction(), and that sends to the model and then moves the focus. Results come back
 * through the model's lobby, read with lobbySnapshot(). The settlement checks turn a finished
 * round into settlementEntry; dismissing it leads to followNextRound(). focusedRoundID and
 * tableOpen are shared by all these paths, so the order of their writes around each co_await
 * matters.
 */
#include "VarnuIOS/games/sheet/GameDetailSheetState.h"

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/chat/game/GameChatModel.h"
#include "VarnuIOS/model/chat/GameRoundRules.h"
#include "VarnuIOS/model/chat/PortalGameChatRoom.h"
#include "VarnuIOS/model/portal/PortalGameEmote.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using platform::Task;

GameDetailSheetState::GameDetailSheetState(Inputs inputs, std::weak_ptr<AppModel> app, platform::UserDefaults* defaults)
    : kind(inputs.kind),
      initialRoundID(inputs.initialRoundID < 0 ? 0 : inputs.initialRoundID),
      autoJoin(inputs.autoJoin),
      returnAfterSignup(inputs.returnAfterSignup),
      app_(std::move(app)),
      defaults_(defaults) {
    // Takes the member, already raised to 0, and not the raw input: a passed round of -5 gives 0
    // here and leaves the table closed.
    focusedRoundID = initialRoundID;
    observedRoundID = initialRoundID;
    // A sign-up sheet starts in the channel even with a round: round 42 with returnAfterSignup
    // focuses 42 but keeps the table closed until prepareOnAppear() has refreshed that round.
    tableOpen = initialRoundID > 0 && !returnAfterSignup;
}

std::string GameDetailSheetState::locale() const {
    auto model = app();
    return model ? model->locale() : std::string("zh_CN");
}

void GameDetailSheetState::detach(Task<void> body) {
    auto model = app();
    // Without the model there is no executor to run on, so the body is dropped; callers get no
    // sign of it.
    if (!model) return;
    platform::spawn(model->executor(), std::move(body));
}

// ---- computed values ---------------------------------------------------------------------------

std::optional<PortalGameSnapshot> GameDetailSheetState::lobbySnapshot() const {
    auto model = app();
    if (!model) return std::nullopt;
    const auto& lobby = model->gameLobby.get();
    auto it = lobby.find(kind);
    // An entry whose own kind differs from its key counts as absent. The result is a copy, so a
    // caller that needs the state after a co_await must call this again.
    if (it == lobby.end() || it->second.kind != kind) return std::nullopt;
    return it->second;
}

// Text that does not parse counts as 0, the same as an entered 0.
std::int64_t GameDetailSheetState::enteredAmount() const { return parseWholeNumber(amountText.get()).value_or(0); }

std::int64_t GameDetailSheetState::activeRoundID() const {
    // A focused round wins over the snapshot. With none, the shared rule picks one as if nothing
    // were focused, and 0 means there is no snapshot to pick from.
    if (focusedRoundID.get() >= 1) return focusedRoundID.get();
    auto snapshot = lobbySnapshot();
    return snapshot ? varnu::displayedRoundID(0, *snapshot) : 0;
}

std::int64_t GameDetailSheetState::displayedRoundID(const PortalGameSnapshot& snapshot) const {
    return varnu::displayedRoundID(focusedRoundID.get(), snapshot);
}

std::optional<PortalGameTable> GameDetailSheetState::tableForActions(const PortalGameSnapshot& snapshot) const {
    return varnu::tableForActions(snapshot.tables, activeRoundID());
}

AutoSignupForm GameDetailSheetState::autoSignupForm() const {
    // The three texts go in by position and have the same type, so an exchanged pair would still
    // compile.
    return {autoSignupEnabled.get(), autoSignupMinText.get(), autoSignupMaxText.get(), autoSignupRoundsText.get()};
}

std::string GameDetailSheetState::autoSignupConfirmationMessage() const {
    return varnu::autoSignupConfirmationMessage(autoSignupForm());
}
std::string GameDetailSheetState::amountStorageKey() const { return varnu::amountStorageKey(kind); }
std::string GameDetailSheetState::tableStateKey() const { return varnu::tableStateKey(kind, lobbySnapshot()); }

SignupSettlementState GameDetailSheetState::signupSettlementState() const {
    // A plain copy for the rule function to change. Nothing reaches the published fields until
    // updateSignupSettlement() writes the copy back, so the const queries below can run the same
    // rule without rendering the sheet.
    SignupSettlementState state;
    state.returnAfterSignup = returnAfterSignup;
    state.tableOpen = tableOpen.get();
    state.initialRoundID = initialRoundID;
    state.focusedRoundID = focusedRoundID.get();
    state.settlementEntry = settlementEntry.get();
    return state;
}

bool GameDetailSheetState::signupResultReady() const {
    auto model = app();
    if (!model) return false;
    SignupSettlementState state = signupSettlementState();
    // The changes the rule makes to this local state are thrown away; just its answer counts.
    return varnu::updateSignupSettlement(state, kind, model->gameLoading.get(), model->gameLoadErrors.get(),
                                         lobbySnapshot());
}

bool GameDetailSheetState::signupResultAwaitsLoad() const {
    SignupSettlementState state = signupSettlementState();
    // The two empty arguments stand for no load running and none failed, which leaves the sheet's
    // and the round's own conditions. A lost model needs no check here, as lobbySnapshot() is then
    // empty.
    return varnu::updateSignupSettlement(state, kind, {}, {}, lobbySnapshot());
}

std::string GameDetailSheetState::settlementKey() const {
    return varnu::settlementKey(kind, lobbySnapshot(), signupResultReady(), tableOpen.get(), focusedRoundID.get());
}

std::string GameDetailSheetState::autoSignupFormKey() const { return varnu::autoSignupFormKey(kind, lobbySnapshot()); }
std::string GameDetailSheetState::autoEntryKey() const {
    return varnu::autoEntryKey(kind, lobbySnapshot(), autoSignupEntryPending.get());
}
std::string GameDetailSheetState::gameChannelKey(bool chatOpen) const {
    return varnu::gameChannelKey(kind, chatOpen, focusedRoundID.get(), lobbySnapshot());
}

// ---- table actions -----------------------------------------------------------------------------

void GameDetailSheetState::perform(const PortalGameAction& action, const PortalGameSnapshot& snapshot) {
    const ActionPress press = pressAction(kind, action, snapshot, activeRoundID(), enteredAmount(), foldArm());
    // The arm is stored before the route is taken, so a press of any action replaces the earlier
    // arm with what pressAction() returned, including a cleared one.
    zhajinhuaFoldArmed = press.fold.armed;
    zhajinhuaFoldConfirmationRoundID = press.fold.roundID;
    switch (press.route) {
        case ActionPress::Route::armFold: return;
        case ActionPress::Route::sendNow: {
            std::weak_ptr<AppModel> weak = app_;
            const PortalGameKind game = kind;
            // The lambda captures nothing and takes all it needs as parameters: those are copied
            // into the coroutine's frame, while captures would die with the temporary lambda
            // before the task ends. The other detached bodies here follow the same rule. This
            // route goes straight to the model, so neither the focus nor tableOpen changes.
            detach([](std::weak_ptr<AppModel> weak, PortalGameKind game, std::string key, std::int64_t amount,
                      std::int64_t round) -> Task<void> {
                if (auto model = weak.lock()) co_await model->startOrJoinTable(game, key, amount, round);
            }(weak, game, press.key, press.amount, press.roundID));
            return;
        }
        case ActionPress::Route::request: {
            // A flagged action is asked about here even where the confirmation table would not ask.
            if (actionNeedsConfirmation(kind, action)) {
                // Key, amount and round are fixed at the press. A poll or an edit of the amount
                // while the alert is up does not alter what confirmPending() sends.
                confirmation = makeGameActionConfirmation(kind, press.key, press.amount, press.roundID, locale());
                return;
            }
            requestAction(press.key, press.amount, press.roundID);
            return;
        }
    }
}

void GameDetailSheetState::requestAction(const std::string& key, std::int64_t amount, std::int64_t roundID) {
    // The zhajinhua fold is let through because its guard is the two-tap arm in perform(). The key
    // is lowercased, so "FOLD" is excepted as well.
    if (actionRequiresConfirmation(kind, key) &&
        !(kind == PortalGameKind::zhajinhua && platform::lowercased(key) == "fold")) {
        confirmation = makeGameActionConfirmation(kind, key, amount, roundID, locale());
        return;
    }
    // The table opens before the portal answers, so the member sees it at once; runTableAction()
    // sets tableOpen again after the reply.
    if (key == "join") {
        focusedRoundID = roundID;
        tableOpen = true;
    }
    // The task owns the state until it ends, since it writes published fields after its co_await.
    // shared_from_this() needs the state to be held by a shared_ptr already.
    auto self = shared_from_this();
    detach([](std::shared_ptr<GameDetailSheetState> self, std::string key, std::int64_t amount,
              std::int64_t round) -> Task<void> {
        co_await self->runTableAction(key, amount, round);
    }(self, key, amount, roundID));
}

void GameDetailSheetState::confirmPending() {
    // Copied before the field is cleared, or there would be nothing left to run. A second call
    // finds no confirmation and returns, so one alert sends one action.
    auto pending = confirmation.get();
    confirmation = std::nullopt;
    if (!pending) return;
    auto self = shared_from_this();
    detach([](std::shared_ptr<GameDetailSheetState> self, GameActionConfirmation asked) -> Task<void> {
        co_await self->runTableAction(asked.action, asked.amount, asked.roundID);
    }(self, *pending));
}

void GameDetailSheetState::cancelPending() { confirmation = std::nullopt; }

Task<void> GameDetailSheetState::runTableAction(std::string key, std::int64_t amount, std::int64_t roundID) {
    auto model = app();
    if (!model) co_return;
    const bool accepted = co_await model->startOrJoinTable(kind, key, amount, roundID);
    // A join shows the table whatever the portal answered. Keys other than "join" and "start"
    // leave focus and table as they are.
    if (key == "join") {
        tableOpen = true;
    } else if (key == "start") {
        // Only a table the portal created is followed: after a refused start the member stays where
        // he was, not on whatever round the model happens to hold for the game.
        if (!accepted) co_return;
        // Read after the await, because the new round is not known before the start. With round 57
        // active, focus and observed round become 57 and the table opens; with no snapshot the
        // focus stays and the table closes.
        auto snapshot = lobbySnapshot();
        if (snapshot && snapshot->roundID > 0) {
            focusedRoundID = snapshot->roundID;
            observedRoundID = snapshot->roundID;
        }
        tableOpen = snapshot && snapshot->active;
    }
}

void GameDetailSheetState::openTable(const PortalGameTable& table, bool join) {
    // Set before the join is requested, so the focus is on this table even if the request stops at
    // a confirmation.
    focusedRoundID = table.roundID;
    if (join) {
        // Ten-and-a-half joins with the typed amount; the other kinds send 0.
        requestAction("join", kind == PortalGameKind::tenhalf ? enteredAmount() : 0, table.roundID);
        return;
    }
    tableOpen = true;
    std::weak_ptr<AppModel> weak = app_;
    detach([](std::weak_ptr<AppModel> weak, PortalGameKind game, std::int64_t round) -> Task<void> {
        if (auto model = weak.lock()) co_await model->refreshGameRound(game, round);
    }(weak, kind, table.roundID));
}

void GameDetailSheetState::joinTable(const PortalGameTable& table) {
    requestAction("join", kind == PortalGameKind::tenhalf ? enteredAmount() : 0, table.roundID);
}

// Round 0, as the table does not exist yet; runTableAction() takes its number from the snapshot
// after the start.
void GameDetailSheetState::createTable() { requestAction("start", enteredAmount(), 0); }

// ---- automatic sign-up and amounts ---------------------------------------------------------------

void GameDetailSheetState::requestAutoSignupConfirmation(const PortalGameSnapshot& snapshot) {
    if (auto message = autoSignupValidationError(autoSignupForm(), snapshot, locale())) {
        autoSignupError = *message;
        return;
    }
    // Clears the message of an earlier failed check. Nothing is sent from here; that is left to
    // saveAutoSignup().
    autoSignupError = std::string();
    confirmAutoSignup = true;
}

void GameDetailSheetState::saveAutoSignup() {
    const bool enabled = autoSignupEnabled.get();
    std::optional<std::int64_t> low, high, rounds;
    if (auto shown = lobbySnapshot(); shown && !enabled) {
        // Turning it off never waits on the hidden fields.
        const AutoSignupValues off = autoSignupValuesToTurnOff(autoSignupForm(), *shown);
        low = off.minAmount;
        high = off.maxAmount;
        rounds = off.rounds;
    } else {
        low = parseWholeNumber(autoSignupMinText.get());
        high = parseWholeNumber(autoSignupMaxText.get());
        rounds = parseWholeNumber(autoSignupRoundsText.get());
        // A field that is not a whole number ends the save before the pending flag or the portal
        // is touched.
        if (!low || !high || !rounds) return;
    }
    // Set before the request goes out, so followAutoEntry() can act as soon as a snapshot shows
    // the member seated. Turning the sign-up off clears a pending entry.
    autoSignupEntryPending = enabled;
    std::weak_ptr<AppModel> weak = app_;
    // Clamped while still 64 bits wide: 4294967301 becomes 101, where a bare cast to a 32-bit int
    // would give 5. Likewise -7 becomes -1.
    const int count = static_cast<int>(std::clamp<std::int64_t>(*rounds, -1, 101));
    detach([](std::weak_ptr<AppModel> weak, PortalGameKind game, bool enabled, std::int64_t low, std::int64_t high,
              int rounds) -> Task<void> {
        if (auto model = weak.lock()) co_await model->saveAutoSignup(game, enabled, low, high, rounds);
    }(weak, kind, enabled, *low, *high, count));
}

void GameDetailSheetState::loadAutoSignupForm() {
    // The form is filled once, so later snapshots do not overwrite what the member is typing.
    // Without a snapshot the flag stays unset and a later call tries again.
    if (autoSignupLoaded.get()) return;
    auto snapshot = lobbySnapshot();
    if (!snapshot) return;
    autoSignupEnabled = snapshot->autoSignup.enabled;
    autoSignupMinText = std::to_string(snapshot->autoSignup.minAmount);
    autoSignupMaxText = std::to_string(snapshot->autoSignup.maxAmount);
    autoSignupRoundsText = std::string("5");
    autoSignupLoaded = true;
}

Task<void> GameDetailSheetState::followAutoEntry() {
    if (!autoSignupEntryPending.get()) co_return;
    auto snapshot = lobbySnapshot();
    // Returning here keeps the entry pending, so a later snapshot can still lead to the table.
    if (!snapshot || !snapshot->selfJoined || !snapshot->autoSignup.enabled) co_return;
    // The selected table comes first: selected 0 and round 88 give 88, selected 90 and round 88
    // give 90.
    const std::int64_t round = snapshot->selectedTableID >= 1 ? snapshot->selectedTableID : snapshot->roundID;
    if (round <= 0) co_return;
    // Cleared before the refresh suspends, so a second call meanwhile returns at the top and the
    // table is opened once per save.
    autoSignupEntryPending = false;
    focusedRoundID = round;
    tableOpen = true;
    auto model = app();
    if (model) co_await model->refreshGameRound(kind, round);
}

void GameDetailSheetState::rememberAmount(const std::string& text) {
    const auto amount = parseWholeNumber(text);
    // Empty, unreadable or zero text is not stored, so the last usable amount survives while the
    // field is being edited.
    if (!amount || *amount <= 0) return;
    platform::UserDefaults& store = defaults_ ? *defaults_ : platform::UserDefaults::standard();
    store.setInteger(amountStorageKey(), *amount);
}

void GameDetailSheetState::fillRememberedAmount() {
    // A typed amount is left alone.
    if (!amountText.get().empty()) return;
    platform::UserDefaults& store = defaults_ ? *defaults_ : platform::UserDefaults::standard();
    std::int64_t stored = store.contains(amountStorageKey()) ? store.integerForKey(amountStorageKey()) : 0;
    // Covers both a missing and an unusable stored value: zhajinhua starts at 3000, the other
    // kinds at 100.
    if (stored < 1) stored = kind == PortalGameKind::zhajinhua ? 3000 : 100;
    amountText = std::to_string(stored);
}

// ---- settlement ------------------------------------------------------------------------------------

void GameDetailSheetState::runSettlementCheck() {
    if (!tableOpen.get()) return;
    auto snapshot = lobbySnapshot();
    if (!snapshot) return;
    // A sign-up sheet still on its first round is left to updateSignupSettlement(), which also
    // takes the loads into account.
    if (returnAfterSignup && focusedRoundID.get() == initialRoundID) return;
    // Falls back to the first round when nothing is focused: focus 0 and first round 42 check
    // round 42.
    const std::int64_t round = focusedRoundID.get() >= 1 ? focusedRoundID.get() : initialRoundID;
    if (round < 1) return;
    if (isRoundOpen(round, *snapshot)) return;
    // A result already on screen is not replaced by another.
    if (settlementEntry.get()) return;
    auto entry = varnu::settlementEntry(round, *snapshot);
    if (!entry) return;
    // Kept for dismissSettlement(), which looks for the next table from this round.
    observedRoundID = round;
    settlementEntry = entry;
}

void GameDetailSheetState::checkSettlement(const std::optional<PortalGameSnapshot>& snapshot) {
    if (!tableOpen.get() || !snapshot) return;
    const std::int64_t round = focusedRoundID.get() >= 1 ? focusedRoundID.get() : initialRoundID;
    if (round < 1 || isRoundOpen(round, *snapshot) || settlementEntry.get()) return;
    observedRoundID = round;
    auto entry = varnu::settlementEntry(round, *snapshot);
    // Skips the result the member has just dismissed, which would otherwise come back with the
    // next snapshot that still lists it.
    if (!entry || entry->id == shownSettlementID) return;
    settlementEntry = entry;
}

bool GameDetailSheetState::updateSignupSettlement() {
    auto model = app();
    if (!model) return false;
    SignupSettlementState state = signupSettlementState();
    // On false the published fields stay untouched; on true the four below are taken over together
    // from the changed copy.
    if (!varnu::updateSignupSettlement(state, kind, model->gameLoading.get(), model->gameLoadErrors.get(),
                                       lobbySnapshot()))
        return false;
    signupSettlement = state.signupSettlement;
    focusedRoundID = state.focusedRoundID;
    tableOpen = state.tableOpen;
    settlementEntry = state.settlementEntry;
    return true;
}

void GameDetailSheetState::updateSignupSettlementOrCheck() {
    // The sign-up rule goes first because checkSettlement() makes no exception for the sign-up
    // round and would handle it as an ordinary one.
    if (!updateSignupSettlement()) checkSettlement(lobbySnapshot());
}

void GameDetailSheetState::dismissSettlement(const PortalGameHistoryEntry& entry) {
    // `entry` may refer to the value inside settlementEntry, so the round and the id are taken
    // from it before that field is cleared. The round is read from the id when none was observed.
    const std::int64_t settled = observedRoundID.get() >= 1 ? observedRoundID.get() : roundIDFromEntryID(entry.id);
    shownSettlementID = entry.id;
    settlementEntry = std::nullopt;
    observedRoundID = 0;
    auto self = shared_from_this();
    detach([](std::shared_ptr<GameDetailSheetState> self, std::int64_t settled) -> Task<void> {
        co_await self->followNextRound(settled);
    }(self, settled));
}

Task<void> GameDetailSheetState::followNextRound(std::int64_t settledRound) {
    auto snapshot = lobbySnapshot();
    std::optional<std::int64_t> next = snapshot ? nextRound(settledRound, *snapshot) : std::nullopt;
    if (!next) {
        // Focus 0 hands the choice of round back to the snapshot, as activeRoundID() shows.
        focusedRoundID = 0;
        tableOpen = false;
        co_return;
    }
    // Focus and table switch before the refresh, so the sheet does not stay on the settled round
    // while it loads.
    focusedRoundID = *next;
    tableOpen = true;
    if (auto model = app()) co_await model->refreshGameRound(kind, *next);
}

// ---- tasks and small actions ---------------------------------------------------------------------

Task<void> GameDetailSheetState::prepareOnAppear() {
    // Done before anything suspends, since an automatic ten-and-a-half join below sends the
    // entered amount.
    fillRememberedAmount();
    auto model = app();
    if (!model) co_return;
    // A back pressed while these fetches run (or, on the first appearance, before they started)
    // is the member's last word: they do not undo it.
    const int backs = appeared ? backsFromTable : 0;
    // The first appearance compares with 0, so a back made before this task ran counts too. A
    // later one starts from the current count: after two backs, it is the third that keeps the
    // table closed.
    appeared = true;
    co_await model->refreshGame(kind);
    if (platform::isCancelled() || initialRoundID < 1) co_return;
    focusedRoundID = initialRoundID;
    if (autoJoin && !autoJoinCompleted) {
        // Marked before the join is awaited, so a sheet that appears again meanwhile does not join
        // twice.
        autoJoinCompleted = true;
        co_await runTableAction("join", kind == PortalGameKind::tenhalf ? enteredAmount() : 0, initialRoundID);
        co_return;
    }
    // A sign-up sheet waits for its round's refresh before the table opens; the others open it now
    // and load behind it.
    if (!returnAfterSignup && backsFromTable == backs) tableOpen = true;
    co_await model->refreshGameRound(kind, initialRoundID);
    if (backsFromTable == backs) tableOpen = true;
}

Task<void> GameDetailSheetState::pollWhileActive(platform::ui::ScenePhase scene) {
    // A page out of sight is in the background: the phase changes, and this loop ends.
    auto model = app();
    if (!model || scene != platform::ui::ScenePhase::active || platform::isCancelled()) co_return;
    while (true) {
        try {
            // The pause comes first, as prepareOnAppear() does the first refresh.
            co_await platform::sleepFor(model->clock(), std::chrono::milliseconds(1500));
        } catch (const platform::CancellationError&) {
        }
        // A cancelled sleep lands here through the empty catch and ends the loop without another
        // refresh. The loop holds the model strongly, so its task has to be cancelled to stop it.
        if (platform::isCancelled()) co_return;
        co_await model->refreshGame(kind);
        if (platform::isCancelled()) co_return;
    }
}

Task<void> GameDetailSheetState::runGameChat(platform::ui::ScenePhase scene, bool chatOpen) {
    auto model = app();
    auto snapshot = lobbySnapshot();
    if (!model || !gameChat || scene != platform::ui::ScenePhase::active || !chatOpen || !snapshot) co_return;
    PortalGameChatRoom room;  // named: no braced temporary inside a co_await expression
    room.kind = kind;
    // The room is fixed for this run; a change of round needs a new run.
    room.roundID = displayedRoundID(*snapshot);
    // The local pointer keeps the chat alive while run() is suspended, even if the member is
    // reset.
    auto chat = gameChat;
    co_await chat->run(room, model->client());
}

void GameDetailSheetState::stopGameChat() {
    auto model = app();
    if (!model || !gameChat) return;
    // Model and chat are passed as strong pointers, so leaving the room does not depend on the
    // sheet's state still being there.
    platform::spawn(model->executor(),
                    [](std::shared_ptr<AppModel> model, std::shared_ptr<GameChatModel> chat) -> Task<void> {
                        co_await chat->stop(model->client());
                    }(model, gameChat));
}

void GameDetailSheetState::goBack(const std::function<void()>& dismiss) {
    if (tableOpen.get()) {
        // Counted so that prepareOnAppear() can tell a back made during its fetches. From an open
        // table the first back leads to the channel and the next one dismisses the sheet.
        ++backsFromTable;
        tableOpen = false;
        return;
    }
    if (dismiss) dismiss();
}

void GameDetailSheetState::sendEmote(const PortalGameEmote& emote, const PortalGameSnapshot& snapshot) {
    std::weak_ptr<AppModel> weak = app_;
    detach([](std::weak_ptr<AppModel> weak, std::shared_ptr<GameChatModel> chat, std::string key,
              std::int64_t round) -> Task<void> {
        auto model = weak.lock();
        if (!model) co_return;
        try {
            PortalGameSnapshot reply = co_await model->client()->sendZhajinhuaEmote(key, round);
            const PortalGameKind replied = reply.kind;
            // The reply is a whole snapshot and replaces the lobby's entry. It is stored under its
            // own kind, which lobbySnapshot() requires of an entry.
            model->gameLobby.modify([&](auto& games) { games[replied] = std::move(reply); });
        } catch (...) {
            auto error = std::current_exception();
            // A cancelled send is not reported. Other failures appear as the chat's error, or
            // nowhere when the sheet has no chat.
            if (!platform::isCancellation(error) && chat) chat->error = platform::localizedDescription(error);
        }
    }(weak, gameChat, emote.key, displayedRoundID(snapshot)));
}

}  // namespace varnu
