// Game state of AppModel: the lobby and per-kind refreshes, round fetches, table actions, the
// automation settings and the one-time random drops. Requests of one model are serialised by
// polling every 50 ms: an action waits while a load or another action runs, a load while an
// action runs.
#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/portal/PortalError.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using platform::Task;

namespace {

constexpr auto gatePollStep = std::chrono::milliseconds(50);
// The lobby refresh starts a load for these kinds in this order, and its failure line quotes the
// error of the front one. Moving another kind to the front changes which error the member reads.
constexpr std::array<PortalGameKind, 3> tableKinds{PortalGameKind::zhajinhua, PortalGameKind::showhand,
                                                   PortalGameKind::tenhalf};
// Entries are compared with a phase that was lowercased first, so a Latin entry written with a
// capital would not match. Both spellings of cancelled are listed.
constexpr std::array<std::string_view, 11> finishedPhases{"已结束", "结算中", "已取消", "closed", "settled", "settlement",
                                                          "finished", "complete", "completed", "cancelled", "canceled"};

// The whole phase has to equal an entry: "Settled" counts as finished, "settled early" does not.
bool isFinishedPhase(const std::string& phase) {
    std::string lower = platform::lowercased(phase);
    return std::find(finishedPhases.begin(), finishedPhases.end(), lower) != finishedPhases.end();
}

// Hands out a copy, so a caller can keep reading it across a co_await while a load replaces the
// stored one. Empty when the kind has no snapshot yet.
std::optional<PortalGameSnapshot> snapshotOf(const std::map<PortalGameKind, PortalGameSnapshot>& lobby, PortalGameKind kind) {
    auto it = lobby.find(kind);
    if (it == lobby.end()) return std::nullopt;
    return it->second;
}

// The result goes to the right of a `%`, so it must not be 0: a step of 0, 1 or below zero becomes
// 1, which every whole amount fits, while 2 and above stay as they are.
std::int64_t stepOf(std::int64_t anteStep) { return anteStep < 2 ? 1 : anteStep; }

// The lobby and the sheets poll every card and mostly hear what they heard before: a field is told
// only of a value that differs, so the screens that show it are not made again for nothing.
void storeSnapshot(platform::Published<std::map<PortalGameKind, PortalGameSnapshot>>& lobby, PortalGameKind kind,
                   PortalGameSnapshot snapshot) {
    const auto stored = lobby.get().find(kind);
    if (stored != lobby.get().end() && stored->second == snapshot) return;
    lobby.modify([&](auto& games) { games[kind] = std::move(snapshot); });
}

// One load calls this twice, from refreshGame and again as loadGameSnapshot starts; the look
// beforehand keeps the second call from publishing an unchanged set.
void markLoading(platform::Published<std::set<PortalGameKind>>& loading, PortalGameKind kind) {
    if (!loading.get().contains(kind)) loading.modify([&](auto& kinds) { kinds.insert(kind); });
}

}  // namespace

// Raises the request flag that the action gate waits on, runs `body`, and returns whether it
// succeeded. It does not look at the flag itself, so a caller has to pass the gate first. Bodies
// here capture their caller's locals by reference, which holds only because the caller awaits this
// task to its end.
Task<bool> AppModel::runGameAction(std::function<Task<void>()> body, platform::ModelAction::ErrorLine errorLine) {
    gameRequestInFlight = true;
    const std::uint64_t generation = memberGeneration_;
    const bool succeeded = co_await gameAction_.run(body, errorLine);
    // A change of member let go of the gate already, and it may be up for the next member now.
    if (memberGeneration_ == generation) gameRequestInFlight = false;
    co_return succeeded;
}

// Waits until no request is in flight and no kind is loading, then tells whether the caller may go
// on. Since a load of any kind counts, an action pressed during a lobby refresh waits until the
// last of the loading cards is done. False means the task was cancelled or the member changed
// during the wait.
Task<bool> AppModel::passActionGate() {
    const std::uint64_t generation = memberGeneration_;
    ++gameGateWaiters;
    while ((gameRequestInFlight || !gameLoading.get().empty()) && !platform::isCancelled() &&
           memberGeneration_ == generation) {
        // A cancelled sleep is swallowed so that the loop's own condition ends the wait and the
        // waiter count below is still taken down.
        try {
            co_await platform::sleepFor(*clock_, gatePollStep);
        } catch (const platform::CancellationError&) {
        }
    }
    --gameGateWaiters;
    // A press of a member who signed out while it waited is not sent under the next one's session.
    co_return !platform::isCancelled() && memberGeneration_ == generation;
}

// The action gate for a member's button press, with room for one waiting press per member. A
// second tap during the wait gets false at once instead of queueing and being sent after the
// first.
Task<bool> AppModel::passPressGate() {
    const std::uint64_t generation = memberGeneration_;
    if (gamePressWaitingOf_ == generation) co_return false;
    // Set before the first suspension, so no other press on this executor can slip in between the
    // test and the mark.
    gamePressWaitingOf_ = generation;
    const bool passed = co_await passActionGate();
    // After a change of member the mark may belong to a press of the next one, so only the press's
    // own mark is removed.
    if (gamePressWaitingOf_ == generation) gamePressWaitingOf_ = std::nullopt;
    co_return passed;
}

// Looks at the action flag alone, not at other loads, which is what lets the cards of one lobby
// refresh load side by side. A change of member does not turn a load away here; false means only
// that the task was cancelled.
Task<bool> AppModel::passLoadGate() {
    while (gameActionBusy.get() && !platform::isCancelled()) {
        try {
            co_await platform::sleepFor(*clock_, gatePollStep);
        } catch (const platform::CancellationError&) {
        }
    }
    co_return !platform::isCancelled();
}

Task<void> AppModel::refreshGameLobby() {
    // A caller that finds a refresh running shares it and returns when it ends, so overlapping
    // polls cause one round of requests.
    if (gameLobbyRefreshTask_) {
        co_await gameLobbyRefreshTask_.value();
        co_return;
    }
    if (!co_await passLoadGate()) co_return;
    // The task gets a weak reference and so ends without work if the model is gone before it
    // starts. Its handle is kept so that later callers can join it.
    auto handle = platform::spawn(*executor_, runLobbyRefresh(weak_from_this()));
    gameLobbyRefreshTask_ = handle;
    co_await handle.value();
}

// Fetches the leaderboards and the card games at the same time, then settles the lobby's line, the
// leaderboards and the busy flag in that order. The generation is compared again after the waits,
// because each of them can outlast the member.
Task<void> AppModel::runLobbyRefresh(std::weak_ptr<AppModel> weak) {
    auto self = weak.lock();
    if (!self) co_return;
    const std::uint64_t generation = self->memberGeneration_;
    self->gameLobbyBusy = true;
    std::shared_ptr<PortalClient> client = self->client_;
    // A leaderboard failure becomes an empty result rather than an exception, so it cannot end the
    // refresh, and the leaderboards already shown stay.
    auto boards = platform::spawn(*self->executor_, [client]() -> Task<std::optional<PortalLeaderboardSnapshot>> {
        try {
            co_return co_await client->fetchLeaderboards();
        } catch (...) {
            co_return std::nullopt;
        }
    });
    std::vector<platform::TaskHandle<void>> kinds;
    for (PortalGameKind kind : tableKinds) {
        // All loads are started before the first is awaited, so the wait is about as long as the
        // slowest one. A kind that is already loading is joined by refreshGame, not fetched again.
        kinds.push_back(platform::spawn(*self->executor_, [self, kind]() -> Task<void> { co_await self->refreshGame(kind); }));
    }
    for (auto& handle : kinds) co_await handle.value();
    // The busy flag and the task slot are left alone on this path, since by now they may describe
    // the next member's refresh.
    if (self->memberGeneration_ != generation) {
        // Another member signed in or out meanwhile: this refresh no longer stands for the lobby.
        co_await boards.value();
        co_return;
    }
    // Each card shows its own failure; the lobby's line speaks only when the portal gave none of
    // the card games (the mini-app shows it in place of a table it cannot draw). It is decided when
    // the refresh ends, not cleared as it starts, so it stands still through the lobby's polling.
    const auto& errors = self->gameLoadErrors.get();
    // With errors for two of the three kinds the line is not raised, as one table can still be
    // drawn. The `at` below relies on this test having found an entry for every kind, the front
    // one included.
    if (std::all_of(tableKinds.begin(), tableKinds.end(), [&](PortalGameKind kind) { return errors.contains(kind); })) {
        self->gameLobbyError = "游戏大厅同步失败：" + errors.at(tableKinds.front());
    } else if (self->gameLobbyError.get()) {
        self->gameLobbyError = std::nullopt;
    }
    auto loaded = co_await boards.value();
    if (self->memberGeneration_ != generation) co_return;
    // Equal leaderboards are not assigned, so polling does not publish what the screens already
    // show.
    if (loaded && !(self->leaderboards.get() == *loaded)) self->leaderboards = std::move(*loaded);
    self->gameLobbyBusy = false;
    // Emptying the slot is what lets the next call start a new refresh; a finished handle left
    // here would be joined instead.
    self->gameLobbyRefreshTask_ = {};
}

Task<void> AppModel::refreshGame(PortalGameKind kind) {
    if (auto it = gameRefreshTasks_.find(kind); it != gameRefreshTasks_.end() && it->second) {
        // The handle is copied out of the map because the load erases its own entry when it ends,
        // which would leave the iterator dangling during the wait.
        auto running = it->second;
        co_await running.value();
        co_return;
    }
    if (!co_await passLoadGate()) co_return;
    // Looked up a second time because another caller may have started this kind's load while this
    // one waited at the gate.
    if (auto it = gameRefreshTasks_.find(kind); it != gameRefreshTasks_.end() && it->second) {
        auto running = it->second;
        co_await running.value();
        co_return;
    }
    // Read after the gate, so it names the account signed in when the load really starts. It stays
    // empty when there is no profile, and the load compares it once the answer arrives.
    std::optional<std::int64_t> uid;
    if (profile.get()) uid = profile.get()->account.varnuUID;
    // Marked before the task is spawned, so an action that arrives before the task first runs
    // already finds the kind loading and waits.
    markLoading(gameLoading, kind);
    auto handle = platform::spawn(*executor_, loadGameSnapshot(weak_from_this(), kind, uid));
    gameRefreshTasks_[kind] = handle;
    co_await handle.value();
}

// Loads one kind and settles its card. Two checks guard the result: the account decides whether
// the answer or its error is used, and the member generation decides whether the error, the
// loading mark and the task entry may be touched.
Task<void> AppModel::loadGameSnapshot(std::weak_ptr<AppModel> weak, PortalGameKind kind, std::optional<std::int64_t> uid) {
    auto self = weak.lock();
    if (!self) co_return;
    const std::uint64_t generation = self->memberGeneration_;
    markLoading(self->gameLoading, kind);
    // The kind's last failure stays up while the new load runs and is settled when it ends: the
    // lobby polls every card, and a message taken down at each start would blink on every poll.
    std::optional<std::string> failure;
    std::int64_t roundID = 0;
    // A table still in play is asked for by its id, so a poll keeps the member on it: active with
    // selectedTableID 57 and an unfinished phase asks for 57. With no snapshot, an inactive one or
    // a finished phase, the id stays 0 and names no table.
    if (auto current = snapshotOf(self->gameLobby.get(), kind); current && current->active && !isFinishedPhase(current->phase)) {
        roundID = current->selectedTableID;
    }
    // Compares the account of this moment with the one the load began for. No profile matches only
    // no profile, so an answer that comes after a sign-out is dropped.
    auto sameAccount = [&] {
        std::optional<std::int64_t> now;
        if (self->profile.get()) now = self->profile.get()->account.varnuUID;
        return now == uid;
    };
    try {
        PortalGameSnapshot snapshot = co_await self->client_->fetchGame(kind, roundID);
        if (sameAccount()) {
            // Taken before the snapshot is moved from. The answer is stored under the kind it
            // carries, while the loading mark, the error and the task entry below go by the kind
            // asked for.
            const PortalGameKind loaded = snapshot.kind;
            storeSnapshot(self->gameLobby, loaded, std::move(snapshot));
            // One card that loaded already disproves the line saying that none did, so it goes now
            // rather than at the end of the refresh.
            if (self->gameLobbyError.get()) self->gameLobbyError = std::nullopt;
        }
    } catch (...) {
        auto error = std::current_exception();
        if (sameAccount()) {
            // An expired sign-in is handed to handleAuthExpiry and a cancellation is passed over.
            // Neither fills `failure`, so neither writes a message on the card.
            if (PortalClient::isAuthRequired(error)) {
                self->handleAuthExpiry(error);
            } else if (!platform::isCancelled() && !platform::isCancellation(error)) {
                failure = platform::localizedDescription(error);
            }
        }
    }
    // The flags and errors of a load the previous member began were cleared when the member changed.
    if (self->memberGeneration_ != generation) co_return;
    // An empty `failure` takes the card's last message down. That is the case after a success, and
    // also after a cancelled load or an expired sign-in.
    if (failure) {
        self->gameLoadErrors.modify([&](auto& errors) { errors[kind] = std::move(*failure); });
    } else if (self->gameLoadErrors.get().contains(kind)) {
        self->gameLoadErrors.modify([&](auto& errors) { errors.erase(kind); });
    }
    // Once the set is empty the action gate opens, so the mark goes last, after the snapshot and
    // the error are in place. Erasing the task entry lets the next refreshGame start a new load.
    self->gameLoading.modify([&](auto& kinds) { kinds.erase(kind); });
    self->gameRefreshTasks_.erase(kind);
}

// Fetches one round as a game action, so it runs neither beside a load nor beside another action.
// It uses the plain action gate: it is not dropped because a press is waiting, and it does not
// take the place of one. An id below 1 ends it without a message.
Task<void> AppModel::refreshGameRound(PortalGameKind kind, std::int64_t roundID) {
    if (roundID < 1) co_return;
    if (!co_await passActionGate()) co_return;
    co_await runGameAction(
        [&]() -> Task<void> {
            PortalGameSnapshot snapshot = co_await forSameMember(client_->fetchGame(kind, roundID));
            storeSnapshot(gameLobby, kind, std::move(snapshot));
        },
        platform::ModelAction::ErrorLine::kept);
}

// Checks the press against the stored snapshot, waits for the gate, sends it and stores the table
// that comes back. The checks use the lowercased word, while the portal gets `action` as it was
// given. False covers a refused value, a press that was dropped and a failed request.
Task<bool> AppModel::startOrJoinTable(PortalGameKind kind, std::string action, std::int64_t amount, std::int64_t roundID) {
    if (gameActionBusy.get()) co_return false;
    const std::string word = platform::lowercased(action);
    auto snapshot = snapshotOf(gameLobby.get(), kind);
    if (word == "start" || (word == "join" && kind == PortalGameKind::tenhalf)) {
        // Without a snapshot the range is taken as 100 to 10000, both ends included, so 99 is
        // refused and 100 passes. Only a start, or a join of tenhalf, is measured, as the other
        // actions skip this block.
        std::int64_t minimum = snapshot ? snapshot->minAmount : 100;
        std::int64_t maximum = snapshot ? snapshot->maxAmount : 10000;
        if (amount < minimum || amount > maximum) {
            errorMessage = "金额需在 " + formatAmount(minimum) + "–" + formatAmount(maximum) + " 银元之间";
            co_return false;
        }
    }
    if ((kind == PortalGameKind::zhajinhua || kind == PortalGameKind::showhand) && word == "start") {
        std::int64_t step = stepOf(snapshot ? snapshot->anteStep : 100);
        // With an ante step of 50, 150 passes and 175 is refused because 25 is left over. Without
        // a snapshot the step is 100.
        if (amount % step != 0) {
            errorMessage = "底注必须按 " + formatAmount(step) + " 银元的步长填写";
            co_return false;
        }
    }
    if (word == "join" && roundID < 1) {
        errorMessage = std::string("未找到可报名的牌桌");
        co_return false;
    }
    if (!co_await passPressGate()) co_return false;
    // Tested again because the wait can be long and the gate itself looks at the request flag and
    // the loads, not at this flag.
    if (gameActionBusy.get()) co_return false;
    // Names the request by its content, so repeating the same press finds the key still pending
    // for it, while another amount or round counts as a new request. A start of 500 without a
    // table ends in "|start|0|500".
    const std::string press = std::string(rawValue(kind)) + "|" + word + "|" + std::to_string(roundID) + "|" +
                              std::to_string(amount);
    co_return co_await runGameAction([&]() -> Task<void> {
        PortalGameSnapshot result;
        co_await PortalClient::sendWithPendingKey(pendingGameRequestKeys, press,
                                                  [&](const std::string& key) -> Task<void> {
                                                      result = co_await forSameMember(
                                                          client_->sendTableAction(kind, action, amount, roundID, key));
                                                  });
        // For these two kinds the reply to a join is not taken as proof of a seat: the table is
        // fetched again and has to say the member joined. Otherwise the throw skips the store, the
        // sound and the notice. A tenhalf join goes by the reply alone.
        if ((kind == PortalGameKind::zhajinhua || kind == PortalGameKind::showhand) && word == "join" && roundID >= 1) {
            PortalGameSnapshot seated = co_await forSameMember(client_->fetchGame(kind, roundID));
            if (!seated.selfJoined) {
                throw PortalError::server("报名未成功，请检查银元余额或牌局状态", 409, "game_join_not_confirmed");
            }
            result = std::move(seated);
        }
        storeSnapshot(gameLobby, kind, std::move(result));
        if (services_.playActionSound) services_.playActionSound(kind, action);
        std::weak_ptr<AppModel> weak = weak_from_this();
        // The profile is refreshed in a task of its own, so the action ends and opens the gate
        // without waiting for it. The weak reference keeps that task from holding the model alive
        // before it runs.
        platform::spawn(*executor_, [weak]() -> Task<void> {
            if (auto self = weak.lock()) co_await self->refreshProfileQuietly();
        });
        noticeMessage = std::string(action == "start" ? "牌桌创建成功" : action == "join" ? "报名成功，已进入牌桌" : "牌桌操作已提交");
    });
}

Task<void> AppModel::saveAutoSignup(PortalGameKind kind, bool enabled, std::int64_t minAmount, std::int64_t maxAmount, int rounds) {
    if (kind == PortalGameKind::lucky || kind == PortalGameKind::horse) {
        errorMessage = std::string("该游戏不支持自动报名");
        co_return;
    }
    auto snapshot = snapshotOf(gameLobby.get(), kind);
    if (!snapshot) {
        errorMessage = std::string("牌桌数据尚未同步");
        co_return;
    }
    // The figures only matter to a job being switched on: switching it off is always allowed, so a
    // member can stop a job that spends coins even after the portal raised the game's range.
    if (enabled && (minAmount < snapshot->minAmount || maxAmount > snapshot->maxAmount || minAmount > maxAmount ||
                    rounds < 1 || rounds > 100)) {
        // With a range of 100–5000, 200 to 6000 is refused, and so is 300 to 200, where each
        // figure is in range but the order is wrong. Rounds of 0 and 101 fail, 1 and 100 pass.
        errorMessage = "自动报名金额需在 " + formatAmount(snapshot->minAmount) + "–" + formatAmount(snapshot->maxAmount) +
                       " 银元之间，局数需为 1–100";
        co_return;
    }
    // The busy flag is read after the wait, not before, so it tells of the moment of sending.
    if (!co_await passPressGate() || gameActionBusy.get()) co_return;
    // Carries the switch and all three figures, so changing just the maximum makes a new request:
    // switching on 100 to 500 for 10 rounds ends in "|auto-signup|on|100|500|10".
    const std::string press = std::string(rawValue(kind)) + "|auto-signup|" + (enabled ? "on" : "off") + "|" +
                              std::to_string(minAmount) + "|" + std::to_string(maxAmount) + "|" +
                              std::to_string(rounds);
    co_await runGameAction([&]() -> Task<void> {
        PortalGameSnapshot result;
        co_await PortalClient::sendWithPendingKey(pendingGameRequestKeys, press,
                                                  [&](const std::string& key) -> Task<void> {
                                                      result = co_await forSameMember(
                                                          client_->setAutoSignup(kind, enabled, minAmount, maxAmount,
                                                                                 rounds, key));
                                                  });
        storeSnapshot(gameLobby, kind, std::move(result));
        noticeMessage = std::string(enabled ? "自动报名设置已保存" : "自动报名已关闭");
    });
}

Task<void> AppModel::saveAutoStart(PortalGameKind kind, bool enabled, std::int64_t amount, int rounds) {
    if (kind == PortalGameKind::lucky || kind == PortalGameKind::horse) {
        errorMessage = std::string("该游戏不支持自动开局");
        co_return;
    }
    auto snapshot = snapshotOf(gameLobby.get(), kind);
    if (!snapshot) {
        errorMessage = std::string("牌桌数据尚未同步");
        co_return;
    }
    // For tenhalf a step of 1 makes the remainder test below pass for every amount. For the
    // others, a step of 50 lets 150 through and refuses 120.
    std::int64_t step = kind == PortalGameKind::tenhalf ? 1 : stepOf(snapshot->anteStep);
    if (enabled && (amount < snapshot->minAmount || amount > snapshot->maxAmount || amount % step != 0 || rounds < 1 ||
                    rounds > 100)) {
        errorMessage = "自动开局金额需在 " + formatAmount(snapshot->minAmount) + "–" + formatAmount(snapshot->maxAmount) +
                       " 银元之间，并按 " + formatAmount(step) + " 递增；局数需为 1–100";
        co_return;
    }
    if (!co_await passPressGate() || gameActionBusy.get()) co_return;
    // The "auto-start" part keeps this request's key apart from one for auto-signup of the same
    // kind, as both live in the same store of pending keys.
    const std::string press = std::string(rawValue(kind)) + "|auto-start|" + (enabled ? "on" : "off") + "|" +
                              std::to_string(amount) + "|" + std::to_string(rounds);
    co_await runGameAction([&]() -> Task<void> {
        PortalGameSnapshot result;
        co_await PortalClient::sendWithPendingKey(pendingGameRequestKeys, press,
                                                  [&](const std::string& key) -> Task<void> {
                                                      result = co_await forSameMember(
                                                          client_->setAutoStart(kind, enabled, amount, rounds, key));
                                                  });
        storeSnapshot(gameLobby, kind, std::move(result));
        noticeMessage = std::string(enabled ? "自动开局设置已保存" : "自动开局已关闭");
    });
}

// Raises the notice and returns true only for a drop with a positive amount that was not handled
// before.
bool AppModel::presentRandomDrop(const std::optional<PortalChatRandomDrop>& drop) {
    if (!drop || drop->amount <= 0) return false;
    // The insert both tests and remembers the key, so a second report of one event returns false.
    // It comes after the amount test, so a drop without an amount does not use up its key. A drop
    // with an empty key is not remembered and can be shown again.
    if (!drop->eventKey.empty() && !handledRandomDropEventKeys.insert(drop->eventKey).second) return false;
    randomDropNotice = drop;
    return true;
}

void AppModel::dismissRandomDropNotice(std::string_view eventKey) {
    // The notice goes only if it is still the one named: dismissing "a" after "b" has replaced it
    // leaves "b" on screen.
    if (randomDropNotice.get() && randomDropNotice.get()->eventKey == eventKey) randomDropNotice = std::nullopt;
}

}  // namespace varnu
