// The horse race of AppModel: the state refresh, care and race actions, and the poller that
// watches the member's races and raises a notice once per newly settled result. horseBusy guards
// the member's own requests; the poller runs beside them and never touches it.
#include <chrono>
#include <utility>

#include "Platform/Concurrency/Sleep.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/session/AppModel.h"
#include "VarnuIOS/session/HorseRaceResult.h"

namespace varnu {

using platform::Task;

namespace {

// The pause comes before each fetch, the first included, so a new poller is silent for at least
// this long.
constexpr auto horsePollPause = std::chrono::seconds(5);

// Names one settled result: race "player", round 12 and result "win" give "player:12:win". A race
// the member did not join, or one without a result, gives an empty string.
std::string racePart(const char* name, const PortalHorseRace& race) {
    if (!race.joined || race.lastResult.empty()) return {};
    return std::string(name) + ":" + std::to_string(race.roundID) + ":" + race.lastResult;
}

}  // namespace

// Joins the parts of both races, so the key changes when either gets a new result. With one result
// it is that part alone, with two "player:12:win|official:3:win". An empty key means there is
// nothing to announce, which the poller relies on.
std::string horseRaceResultKey(const std::optional<PortalHorseSnapshot>& snapshot) {
    if (!snapshot) return {};
    const std::string player = racePart("player", snapshot->playerRace);
    const std::string official = racePart("official", snapshot->officialRace);
    if (player.empty()) return official;
    if (official.empty()) return player;
    return player + "|" + official;
}

// The player race is told first when both races have a result. The last text serves a snapshot
// with neither, which the poller does not pass, as it calls this only with a key that is not
// empty.
std::string horseRaceNoticeText(const PortalHorseSnapshot& snapshot) {
    if (snapshot.playerRace.joined && !snapshot.playerRace.lastResult.empty())
        return "玩家养马赛 #" + std::to_string(snapshot.playerRace.roundID) + "：" + snapshot.playerRace.lastResult;
    if (snapshot.officialRace.joined && !snapshot.officialRace.lastResult.empty())
        return "每日官方赛：" + snapshot.officialRace.lastResult;
    return "赛马已结算";
}

Task<void> AppModel::refreshHorse() {
    // A refresh gives way to any request of the member that is running, a mutation or another
    // refresh; it is dropped, not queued.
    if (horseBusy.get()) co_return;
    horseBusy = true;
    const std::uint64_t generation = memberGeneration_;
    horseError = std::nullopt;
    try {
        PortalHorseSnapshot fetched = co_await forSameMember(client_->fetchHorse());
        horse = std::move(fetched);
        // The result in this reply is now on screen, so its key is noted as known and the poller
        // does not announce it again.
        horseRaceLastResultKey_ = horseRaceResultKey(horse.get());
    } catch (...) {
        showPlayFailure(horseError, std::current_exception());
    }
    endPlayRequest(horseBusy, generation);
}

Task<void> AppModel::horseAction(std::string action, std::string value) {
    const std::string trimmed = platform::trimmingWhitespaceAndNewlines(value);
    if (action == "adopt" || action == "rename") {
        // Counts characters as the member sees them, not bytes: a name of two Chinese characters
        // takes six bytes in UTF-8 and passes as 2. Surrounding blanks were trimmed first and do
        // not help to reach the minimum.
        const std::size_t length = platform::graphemeCount(trimmed);
        if (length < 2 || length > 12) {
            horseError = std::string("马名需为 2–12 个字符");
            co_return;
        }
    }
    if (action == "feed" && trimmed.empty()) {
        horseError = std::string("请选择草料");
        co_return;
    }
    // Tests the mutation mark, not horseBusy, so a press goes ahead while a refresh runs, and only
    // a second mutation of the same member is dropped. A mark left by the previous member does not
    // match and holds nothing back.
    if (horseMutationOf_ == memberGeneration_) co_return;
    horseBusy = true;
    const std::uint64_t generation = memberGeneration_;
    horseMutationOf_ = generation;
    horseError = std::nullopt;
    const std::string press = "horse|" + action + "|" + trimmed;
    try {
        PortalHorseSnapshot reply;
        co_await PortalClient::sendWithPendingKey(pendingPlayKeys_, press, [&](const std::string& key) -> Task<void> {
            reply = co_await forSameMember(client_->horseAction(action, trimmed, key));
        });
        horse = std::move(reply);
        // The key is read from the stored state, so it has to follow the assignment above.
        horseRaceLastResultKey_ = horseRaceResultKey(horse.get());
        co_await refreshProfileQuietly();
        noticeMessage = std::string("养马操作成功");
        if (services_.playActionSound) services_.playActionSound(PortalGameKind::horse, platform::lowercased(action));
    } catch (...) {
        showPlayFailure(horseError, std::current_exception());
    }
    // If the member changed during the request, the mark may be that of the next member's mutation
    // and must stay.
    if (horseMutationOf_ == generation) horseMutationOf_ = std::nullopt;
    endPlayRequest(horseBusy, generation);
}

Task<void> AppModel::horseRaceAction(std::string action, std::int64_t amount) {
    // The minimum applies to starting a race only: 99 is refused, 100 passes, and other actions
    // ignore it.
    if (action == "start" && amount < 100) {
        horseError = std::string("玩家赛报名额最低 100 银元");
        co_return;
    }
    if (horseMutationOf_ == memberGeneration_) co_return;
    horseBusy = true;
    const std::uint64_t generation = memberGeneration_;
    horseMutationOf_ = generation;
    horseError = std::nullopt;
    // Each mutation keeps its key until the portal answers it; the automatic join after a start is
    // a mutation of its own.
    auto send = [this](std::string word, std::int64_t value) -> Task<PortalHorseSnapshot> {
        // The amount counts only for a start, giving "race|start|500", while a join is
        // "race|join|0" whatever value came with it. The two therefore have separate pending keys.
        const std::string press = "race|" + word + "|" + std::to_string(word == "start" ? value : 0);
        PortalHorseSnapshot reply;
        co_await PortalClient::sendWithPendingKey(pendingPlayKeys_, press, [&](const std::string& key) -> Task<void> {
            reply = co_await forSameMember(client_->horseRaceAction(word, value, key));
        });
        co_return reply;
    };
    try {
        PortalHorseSnapshot reply = co_await send(action, amount);
        // When the started race is active but the member is not in it, a join follows and its
        // reply replaces the first one. A start that already seated the member sends nothing more.
        if (action == "start" && reply.playerRace.active && !reply.playerRace.joined) reply = co_await send("join", 0);
        horse = std::move(reply);
        horseRaceLastResultKey_ = horseRaceResultKey(horse.get());
        co_await refreshProfileQuietly();
        noticeMessage = std::string("赛马操作成功");
        if (services_.playHorseRaceSound) services_.playHorseRaceSound(action);
    } catch (...) {
        showPlayFailure(horseError, std::current_exception());
    }
    if (horseMutationOf_ == generation) horseMutationOf_ = std::nullopt;
    endPlayRequest(horseBusy, generation);
}

// Cancels the poller before it, so one runs at a time. `updatesHorse` tells whether each reply
// also replaces the state on screen.
void AppModel::startHorseRacePolling(bool updatesHorse) {
    horseRacePollingTask_.cancel();
    horseRacePollingTask_ = {};
    // Without a state (the first load failed) the poller still runs, so a sheet following a race
    // gets its state from a later poll; that first reply only sets what counts as already known.
    const bool known = horse.get().has_value();
    // A result already in the stored state becomes the starting point, so opening the screen does
    // not announce it anew.
    if (known) horseRaceLastResultKey_ = horseRaceResultKey(horse.get());
    horseRacePollingTask_ = platform::spawn(*executor_, pollHorseRaces(weak_from_this(), updatesHorse, known));
}

// Takes effect at the poller's next check: the sleep is cut short, and a reply still under way is
// dropped when it arrives.
void AppModel::stopHorseRacePolling() {
    horseRacePollingTask_.cancel();
    horseRacePollingTask_ = {};
}

Task<void> AppModel::pollHorseRaces(std::weak_ptr<AppModel> weak, bool updatesHorse, bool known) {
    platform::Clock* clock = nullptr;
    std::shared_ptr<PortalClient> client;
    // The strong reference ends with this block, so neither the sleep nor the fetch keeps the
    // model alive. A clock still null below means the model was already gone.
    if (auto self = weak.lock()) {
        clock = self->clock_;
        client = self->client_;
    }
    if (!clock) co_return;
    while (!platform::isCancelled()) {
        try {
            co_await platform::sleepFor(*clock, horsePollPause);
        } catch (...) {
            co_return;
        }
        if (platform::isCancelled()) co_return;
        std::optional<PortalHorseSnapshot> reply;
        try {
            reply = co_await client->fetchHorse();
        } catch (...) {
            continue;  // a failed poll is silent; the next comes 5 s later
        }
        if (platform::isCancelled()) co_return;
        // Locked anew for each reply and let go at the end of the round, so the poller ends by
        // itself once the model is gone.
        auto self = weak.lock();
        if (!self) co_return;
        // A reply is kept off the state while a request of the member runs, as that request is
        // about to set it. The result key below is compared in either case.
        if ((updatesHorse || !self->horse.get()) && !self->horseBusy.get()) self->horse = *reply;
        const std::string key = horseRaceResultKey(reply);
        if (!known) {
            // With no state at the start there was nothing to compare with, so the first reply
            // sets the starting point and raises no notice, even if it holds a result.
            known = true;
            self->horseRaceLastResultKey_ = key;
        } else if (!key.empty() && key != self->horseRaceLastResultKey_) {
            // Noted before the notice, so the same result in the next poll is silent. If
            // "player:12:win" gives way to an empty key when a new race begins, the old key stays
            // noted, and only a different result raises a notice.
            self->horseRaceLastResultKey_ = key;
            self->horseRaceResultNotice = horseRaceNoticeText(*reply);
        }
    }
}

}  // namespace varnu
