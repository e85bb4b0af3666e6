// The Texas model: the poll loop and its countdown, the leaderboard, the replies read into the
// published state with the action bubble, and the action and emote posts with their pending
// records.
#include "VarnuIOS/games/texas/TexasGameModel.h"
#include "Platform/Combine/PublishedChange.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/SaturatingInt64.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/model/portal/PortalLeaderboardSnapshot.h"
#include "VarnuIOS/model/portal/PortalNumberText.h"
#include "VarnuIOS/model/portal/PortalParsers.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalError.h"

namespace varnu {

using platform::JSON;
using platform::Task;

using platform::setChanged;

namespace {

// One lasting object, so apply can bind a reference to it when a reply has no usable "game".
const JSON& emptyTexasObject() {
    static const JSON empty = JSON::object();
    return empty;
}

const JSON& member(const JSON& object, const char* key) {
    // A shared null stands for a missing key or a non-object, so lookups can be nested without
    // checks: member(member(reply, "result"), "message") is null when "result" is absent. The
    // returned reference points into the object, which must outlive it.
    static const JSON none;
    if (!object.is_object()) return none;
    auto it = object.find(key);
    return it == object.end() ? none : *it;
}

std::string textOr(const JSON& value, std::string fallback) {
    return value.is_string() ? value.get<std::string>() : std::move(fallback);
}

// Any JSON number as a 64-bit integer, cut toward zero (held to the range); 0 for anything else.
std::int64_t truncatedNumber(const JSON& value) {
    // is_number_integer is true for unsigned values too, so these are taken first: one above
    // INT64_MAX would turn negative in a plain cast and is held at the maximum instead.
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // NaN is the one value unequal to itself. It and anything outside the range must be caught
        // before the cast, which is undefined for them. The bound is 2^63, as a double cannot hold
        // INT64_MAX exactly. 1.9 gives 1 and -1.9 gives -1.
        if (!(d == d)) return 0;
        if (d >= 9.2233720368547758e18) return INT64_MAX;
        if (d <= -9.2233720368547758e18) return INT64_MIN;
        return static_cast<std::int64_t>(d);
    }
    return 0;
}

// The definite refusals: the portal took the request and said no.
bool isDefiniteRefusal(const std::exception_ptr& failure, std::string& text) {
    // Rethrowing is the way to reach the type inside an exception_ptr. The text is written only
    // when the result is true; any other exception or status, 500 for instance, counts as an
    // unknown outcome, and the callers then keep their pending record for a retry.
    try {
        std::rethrow_exception(failure);
    } catch (const PortalError& error) {
        if (!error.isServer()) return false;
        const int status = error.statusCode();
        if (status == 400 || status == 403 || status == 404 || status == 409 || status == 429) {
            text = error.message();
            return true;
        }
    } catch (...) {
    }
    return false;
}

// Mixes in each byte by xor, then multiplies, wrapping at 64 bits. Passing an earlier result as
// the hash continues it, so several strings can be hashed as one sequence.
std::uint64_t fnv1a(const std::string& text, std::uint64_t hash = 1469598103934665603ull) {
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace

// ---- the pending record

JSON TexasPendingAction::json() const {
    // These four keys serve both as the stored record and as the body of the action post; fromJSON
    // must read the same names, or a record written before a restart is lost.
    return JSON{{"action", action}, {"amount", amount}, {"roundId", roundId}, {"requestKey", requestKey}};
}

std::optional<TexasPendingAction> TexasPendingAction::fromJSON(const JSON& object) {
    if (!object.is_object()) return std::nullopt;
    const JSON& action = member(object, "action");
    const JSON& amount = member(object, "amount");
    const JSON& round = member(object, "roundId");
    const JSON& key = member(object, "requestKey");
    // All four fields are required with their exact types. A number beyond 64 signed bits rejects
    // the record rather than being clamped, since a pending action has to be resent with the very
    // figures it was first sent with.
    if (!action.is_string() || !amount.is_number_integer() || !round.is_number_integer() || !key.is_string())
        return std::nullopt;
    if (amount.is_number_unsigned() && amount.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    if (round.is_number_unsigned() && round.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return TexasPendingAction{action.get<std::string>(), amount.get<std::int64_t>(), round.get<std::int64_t>(),
                              key.get<std::string>()};
}

std::optional<TexasPendingAction> TexasPendingAction::decode(const platform::Data& bytes) {
    auto parsed = platform::parseJSON(bytes);
    if (!parsed) return std::nullopt;
    return fromJSON(*parsed);
}

// ---- life

std::shared_ptr<TexasGameModel> TexasGameModel::make(Services services) {
    // The coroutines call shared_from_this, which needs the model to be owned by a shared_ptr from
    // the start.
    return std::shared_ptr<TexasGameModel>(new TexasGameModel(services));
}

TexasGameModel::TexasGameModel(Services services)
    : clock_(services.clock ? services.clock : &platform::systemClock()), defaults_(services.defaults) {}

platform::UserDefaults& TexasGameModel::defaults() const {
    return defaults_ ? *defaults_ : platform::UserDefaults::standard();
}

std::int64_t TexasGameModel::deviceMilliseconds() const {
    const auto since = clock_->now().time_since_epoch();
    return static_cast<std::int64_t>(std::chrono::duration<double>(since).count() * 1000.0);
}

std::string TexasGameModel::storageKeyFor(const PortalClient& client, std::int64_t uid) {
    // The portal's address and the member's uid are both in the key, so a pending action of one
    // account or portal is not resent under another. The emote record uses the same key with
    // ".emote" added.
    return "varnu.texas.pending." + client.baseURL().absoluteString() + "." + std::to_string(uid);
}

// Attaching the same portal and member again keeps the snapshot and only checks whether the
// pending records still stand. Another key drops the snapshot and message of the old account and
// loads the records stored for the new one. A null client leaves everything else as it was.
void TexasGameModel::attach(std::shared_ptr<PortalClient> newClient, std::int64_t uid) {
    client = std::move(newClient);
    if (!client) return;
    const std::string key = storageKeyFor(*client, uid);
    if (key == storageKey) {
        followStoredPending();
        return;
    }
    storageKey = key;
    snapshot = std::nullopt;
    message = std::string();
    auto stored = [this](const std::string& at) -> std::optional<TexasPendingAction> {
        auto bytes = defaults().dataForKey(at);
        // Stored bytes that do not decode count as no pending action.
        return bytes ? TexasPendingAction::decode(*bytes) : std::nullopt;
    };
    pendingEmote = stored(storageKey + ".emote");
    pending = stored(storageKey);
}

// Drops a pending action held in memory once its stored record is gone, as when another model on
// the same key has settled it. It never picks up a new record, and it leaves alone an action or
// emote whose own request is still running.
void TexasGameModel::followStoredPending() {
    if (storageKey.empty() || busy.get()) return;
    if (pending.get() && !defaults().contains(storageKey)) pending = std::nullopt;
    if (pendingEmote && !emoteBusy.get() && !defaults().contains(storageKey + ".emote")) pendingEmote.reset();
}

void TexasGameModel::store(const std::string& key, const std::optional<TexasPendingAction>& value) {
    if (key.empty()) return;
    if (!value) {
        defaults().removeObject(key);
        return;
    }
    try {
        defaults().setData(key, platform::JSONEncoder().encode(value->json()));
    } catch (...) {
        // A failed write also removes the key, so an older record cannot stay behind and be taken
        // for the current action.
        defaults().removeObject(key);
    }
}

Task<void> TexasGameModel::run(std::shared_ptr<PortalClient> newClient, std::int64_t uid) {
    // Keeps the model alive while the coroutine is suspended, even if its last outside owner lets
    // go.
    auto self = shared_from_this();
    attach(std::move(newClient), uid);
    if (!client) co_return;
    co_await refresh();
    co_await refreshLeaderboard();
    std::int64_t ticks = 0;
    // Each turn waits one second and then for the requests, so a slow portal stretches the
    // interval instead of piling up polls. The countdown is updated before the poll, so a reply
    // that is late does not hold back that turn's second. Cancellation ends the loop quietly,
    // whether it comes during the sleep or is seen beside it.
    while (true) {
        if (platform::isCancelled()) co_return;
        try {
            co_await platform::sleepFor(*clock_, std::chrono::seconds(1));
        } catch (const platform::CancellationError&) {
            co_return;
        }
        if (platform::isCancelled()) co_return;
        updateCountdown();
        // While an action is being posted the poll is skipped; the reply to the post carries the
        // new table itself.
        if (!busy.get()) co_await refresh();
        ++ticks;
        if (ticks % leaderboardEveryTicks == 0) co_await refreshLeaderboard();
    }
}

void TexasGameModel::updateCountdown() {
    // The device clock is shifted by the offset apply measured. With an offset of 500 ms, a device
    // time of 12,000 is 12,500 on the server, and a deadline of 17,499 leaves 4,999 ms, shown as 4
    // seconds. Without a snapshot the deadline is 0, long past, and the result is 0.
    const std::int64_t serverNow = platform::saturatingSum(deviceMilliseconds(), clockOffset);
    const std::int64_t deadline = snapshot.get() ? snapshot.get()->deadlineAtMilliseconds : 0;
    const std::int64_t diff = platform::saturatingDifference(deadline, serverNow);
    setChanged(remainingSeconds, diff > -1000 ? std::max<std::int64_t>(diff / 1000, 0) : std::int64_t{0});
}

// One of the two is set: the reply when the request succeeded, else the failure.
struct TexasGameModel::CallOutcome {
    std::optional<JSON> reply;
    std::exception_ptr failure;
};

// Turns a thrown error into a value, so callers handle failures in ordinary code after the await
// and can reset their busy flags on every path.
Task<TexasGameModel::CallOutcome> TexasGameModel::call(const char* path, std::string method, std::optional<JSON> body) {
    CallOutcome outcome;
    try {
        // A copy of its own keeps the client alive until the reply, even if attach replaces the
        // member meanwhile.
        auto portal = client;
        platform::URL url = portal->endpoint(path);
        outcome.reply = co_await portal->request(std::move(url), std::move(method), std::move(body));
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

Task<void> TexasGameModel::refresh() {
    auto self = shared_from_this();
    if (!client || busy.get()) co_return;
    // Taken before the await and compared after it. submit raises the generation before it posts,
    // so a poll that started earlier is discarded instead of putting an older table over the reply
    // to the action.
    const std::int64_t mine = generation;
    const CallOutcome outcome = co_await call(tablePath, "GET", std::nullopt);
    if (outcome.failure) {
        // A cancelled request is no error to the member, so no message is shown for it.
        if (!PortalClient::isCancellation(outcome.failure))
            setChanged(message, portalErrorDescription(outcome.failure));
        co_return;
    }
    if (generation == mine) apply(*outcome.reply);
}

Task<void> TexasGameModel::refreshLeaderboard() {
    auto self = shared_from_this();
    if (!client) co_return;
    const CallOutcome outcome = co_await call(leaderboardsPath, "GET", std::nullopt);
    // On a failure the last leaderboard stays in place beside the error text; the next success
    // clears the text.
    if (outcome.failure) {
        if (!PortalClient::isCancellation(outcome.failure))
            setChanged(leaderboardError, std::string("排行榜暂不可用，请刷新重试"));
        co_return;
    }
    setChanged(leaderboard, PortalLeaderboardSnapshot::fromJSON(*outcome.reply).texas);
    setChanged(leaderboardError, std::string());
}

// ---- actions and emotes

bool TexasGameModel::isConfirmed(const JSON& reply) {
    const JSON& result = member(reply, "result");
    if (!result.is_object() || result.empty()) return false;
    const JSON& processing = member(result, "processing");
    if (processing.is_boolean() && processing.get<bool>()) return false;
    const JSON& text = member(result, "message");
    return text.is_string() && !text.get<std::string>().empty();
}

// Posts one table action and returns true only when the portal confirmed it. At most one action is
// pending: until it is confirmed or definitely refused its record stays, and another action is
// turned away. A repeated press of the same action resends the record.
Task<bool> TexasGameModel::submit(std::string action, std::int64_t amount, std::int64_t roundID, bool skipsRoundCheck) {
    auto self = shared_from_this();
    if (busy.get() || !client) co_return false;
    // Comes before the checks below, so a pending action already settled elsewhere does not block
    // this one.
    followStoredPending();
    const auto& shot = snapshot.get();
    if (!skipsRoundCheck) {
        if (!shot || !shot->active || shot->roundID != roundID) co_return false;
        if (pending.get() && pending.get()->roundId != roundID) {
            message = std::string("另一场牌局的操作待确认，请返回大厅查看");
            co_return false;
        }
    }
    TexasPendingAction chosen;
    // The stored record wins over the arguments: with 500 pending, the same action pressed with
    // 800 sends 500 again under the old key.
    if (const auto& stored = pending.get()) {
        if (stored->action != action) {
            message = std::string("上一项操作待确认，请先确认结果");
            co_return false;
        }
        chosen = *stored;  // resent exactly as first sent, with its request key
    } else {
        // A new action goes to the round the member saw when he pressed, never to one that a poll
        // brought in meanwhile.
        const std::int64_t round = skipsRoundCheck && roundID >= 1 ? roundID : (shot ? shot->roundID : 0);
        chosen = TexasPendingAction{action, amount, round, platform::UUID().uuidString()};
    }
    // From here to the end of the call refresh returns at once, and the raised generation discards
    // the replies of polls already under way.
    busy = true;
    ++generation;
    message = std::string();
    pending = chosen;
    // Stored before the request goes out, so that if the app ends before the answer comes, the
    // next attach finds the action with its request key and can repeat it as the same request.
    store(storageKey, chosen);

    JSON body = chosen.json();
    const CallOutcome outcome = co_await call(actionPath, "POST", std::move(body));
    const std::optional<JSON>& reply = outcome.reply;
    const std::exception_ptr& failure = outcome.failure;
    if (reply) {
        // The table in the reply is shown even when the result itself is not confirmed.
        apply(*reply);
        const JSON& text = member(member(*reply, "result"), "message");
        message = text.is_string() ? text.get<std::string>() : std::string("操作已提交");
        if (isConfirmed(*reply)) {
            pending = std::nullopt;
            store(storageKey, std::nullopt);
            busy = false;
            co_return true;
        }
        // The pending record is kept on purpose here: the next press of the same action repeats it
        // with the same request key.
        message = std::string("操作结果待确认，请刷新牌局或重试原操作");
        busy = false;
        co_return false;
    }
    std::string refusal;
    // A definite refusal means the action did not take place, so its record is dropped and a new
    // action is free. After any other failure the portal may have carried it out, so the record
    // stays.
    if (isDefiniteRefusal(failure, refusal)) {
        message = refusal;
        pending = std::nullopt;
        store(storageKey, std::nullopt);
    } else {
        message = std::string("操作结果待确认，请重试原操作；不会自动重复下注");
    }
    busy = false;
    co_return false;
}

// Works like submit but with its own busy flag, message and pending record, so an emote with an
// unknown result does not block a table action. It needs a snapshot in which the member has
// joined.
Task<void> TexasGameModel::sendEmote(std::string key) {
    auto self = shared_from_this();
    if (!client || !snapshot.get() || !snapshot.get()->selfJoined || emoteBusy.get()) co_return;
    const std::string action = "emote:" + key;
    TexasPendingAction chosen;
    if (pendingEmote) {
        if (pendingEmote->action != action) {
            emoteMessage = std::string("上一条台词结果待确认，请重试原台词");
            co_return;
        }
        chosen = *pendingEmote;
    } else {
        chosen = TexasPendingAction{action, 0, snapshot.get()->roundID, platform::UUID().uuidString()};
    }
    // The generation and the storage key are both taken before the await, as an action or a change
    // of member may come in while the emote is on its way.
    const std::int64_t mine = generation;
    const std::string emoteKey = storageKey.empty() ? std::string() : storageKey + ".emote";
    emoteBusy = true;
    emoteMessage = std::string();
    pendingEmote = chosen;
    store(emoteKey, chosen);

    // The amount is left out of this body; it is 0 in the record only to give both kinds of record
    // one shape.
    JSON body = {{"action", chosen.action}, {"roundId", chosen.roundId}, {"requestKey", chosen.requestKey}};
    const CallOutcome outcome = co_await call(actionPath, "POST", std::move(body));
    const std::optional<JSON>& reply = outcome.reply;
    const std::exception_ptr& failure = outcome.failure;
    if (reply) {
        // The reply's table is used only if nothing newer has begun since. Raising the generation
        // then also discards polls that started before this reply. The emote's own result is read
        // below in either case.
        if (generation == mine) {
            ++generation;
            apply(*reply);
        }
        // Looser than isConfirmed: for an emote, any reply not marked as processing settles it,
        // with or without a message.
        const JSON& processing = member(member(*reply, "result"), "processing");
        if (processing.is_boolean() && processing.get<bool>()) {
            emoteMessage = std::string("台词发送结果待确认，请重试原台词");
        } else {
            pendingEmote.reset();
            store(emoteKey, std::nullopt);
            emoteMessage = std::string("台词已发送到 TG，同桌客户端会自动同步");
        }
        emoteBusy = false;
        co_return;
    }
    std::string refusal;
    if (isDefiniteRefusal(failure, refusal)) {
        pendingEmote.reset();
        store(emoteKey, std::nullopt);
        emoteMessage = refusal;
    } else {
        emoteMessage = std::string("台词发送结果待确认，请重试原台词");
    }
    emoteBusy = false;
}

// ---- reading a reply

PortalGameCard TexasGameModel::card(const JSON& object, std::int64_t index) {
    PortalGameCard card;
    // Without an id from the portal, the card's position on the board serves as one.
    card.id = textOr(member(object, "id"), std::to_string(index));
    card.rank = textOr(member(object, "rank"), "");
    card.suit = textOr(member(object, "suit"), "");
    card.symbol = textOr(member(object, "symbol"), "");
    card.color = textOr(member(object, "color"), "black");
    card.faceUp = true;
    return card;
}

PortalGameHistoryEntry TexasGameModel::historyEntry(const JSON& object) {
    PortalGameHistoryEntry entry;
    entry.title = textOr(member(object, "title"), "德州结算");
    entry.summary = textOr(member(object, "summary"), "");
    const JSON& details = member(object, "details");
    // The details are taken whole or not at all: a single entry that is not a string leaves the
    // list empty.
    if (details.is_array() && std::all_of(details.begin(), details.end(), [](const JSON& d) { return d.is_string(); }))
        for (const JSON& d : details) entry.details.push_back(d.get<std::string>());
    const JSON& participated = member(object, "participated");
    entry.participated = participated.is_boolean() && participated.get<bool>();
    const JSON& id = member(object, "id");
    if (id.is_string()) {
        entry.id = id.get<std::string>();
    } else {
        // Made from what the entry says, so the same round keeps its row (and an open row stays
        // open) from one poll to the next.
        std::uint64_t hash = fnv1a(entry.title);
        // The control characters mark where one part ends, so that title "ab" with summary "c"
        // hashes differently from "a" with "bc". A different one for each kind of part keeps a
        // detail line from passing for a summary.
        hash = fnv1a("\x1f" + entry.summary, hash);
        for (const auto& line : entry.details) hash = fnv1a("\x1e" + line, hash);
        hash = fnv1a(std::string(1, '\x1d') + (entry.participated ? "1" : "0"), hash);
        // 64 bits take at most 16 hexadecimal digits; the 17th byte stays zero and ends the
        // string.
        char digits[17] = {};
        std::to_chars(digits, digits + 16, hash, 16);
        entry.id = std::string("texas-") + digits;
    }
    return entry;
}

// Gives a seat's id and its bet on the current street. updateActionBubble looks the bet up by a
// parsed player's id, so the index must be the seat's place in the array, counting entries that
// are skipped.
std::pair<std::string, std::int64_t> TexasGameModel::streetBet(const JSON& seat, std::int64_t index) {
    std::string id = PortalGamePlayer::makeID(seat, index);
    // A "streetBet" that is present decides the matter even when it is not a number, which gives
    // 0; "total" is read only when the key is absent.
    if (seat.is_object() && seat.contains("streetBet")) return {std::move(id), truncatedNumber(seat["streetBet"])};
    // The first run of numeric characters of "total"; a comma between two digits groups them.
    const std::u32string scalars = platform::unicodeScalars(textOr(member(seat, "total"), ""));
    auto numeric = [](char32_t c) { return platform::numericValue(c).has_value(); };
    std::string run;
    bool inRun = false;
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t c = scalars[i];
        if (numeric(c)) {
            inRun = true;
            run += platform::utf8(std::u32string(1, c));
            continue;
        }
        // Reading scalars[i - 1] is within bounds, because inRun means at least one character came
        // before. "下注 1,200 / 300" gives 1200: the comma is skipped, and the space after it ends
        // the run.
        if (inRun && c == U',' && i + 1 < scalars.size() && scalars[i + 1] >= U'0' && scalars[i + 1] <= U'9' &&
            scalars[i - 1] >= U'0' && scalars[i - 1] <= U'9')
            continue;
        if (inRun) break;
    }
    std::int64_t value = 0;
    if (run.empty()) return {std::move(id), 0};
    auto [end, error] = std::from_chars(run.data(), run.data() + run.size(), value);
    // The run may hold numerals that are not ASCII digits, or too many digits. Unless the whole
    // run parses within 64 bits the bet is 0, never a part of it.
    if (error != std::errc() || end != run.data() + run.size()) value = 0;
    return {std::move(id), value};
}

// Works out what the player whose turn it was has done, by comparing the last snapshot with the
// new one, and publishes it as a short text at that seat. The portal's reply is not asked for the
// move itself. It relies on snapshot and previousStreetBets still holding the earlier poll.
void TexasGameModel::updateActionBubble(const PortalGameSnapshot& next, const JSON& game) {
    std::map<std::string, std::int64_t> bets;
    const JSON& seats = member(game, "players");
    if (seats.is_array()) {
        std::int64_t index = 0;
        for (const JSON& seat : seats) {
            if (seat.is_object()) {
                auto [id, bet] = streetBet(seat, index);
                bets[id] = bet;
            }
            ++index;
        }
    }
    const auto& previous = snapshot.get();
    // Every way out goes through this, so the next poll compares with this poll's bets. It moves
    // the map away, so it must come after the last lookup in it.
    auto finish = [&] { previousStreetBets = std::move(bets); };
    // A first snapshot or a new round has nothing to compare with, and a bubble from the round
    // before would mislead.
    if (!previous || previous->roundID != next.roundID) {
        setChanged(actionBubblePlayerID, std::optional<std::string>());
        setChanged(actionBubbleText, std::string());
        return finish();
    }
    if (previous->phase == "报名中" || previous->phase == "等待开局") return finish();
    auto current = std::find_if(previous->players.begin(), previous->players.end(),
                                [](const PortalGamePlayer& p) { return p.isCurrent; });
    if (current == previous->players.end()) return finish();
    auto now = std::find_if(next.players.begin(), next.players.end(),
                            [&](const PortalGamePlayer& p) { return p.id == current->id; });
    if (now == next.players.end()) return finish();
    // Nothing has happened while the same player is still to move with the same figures, and the
    // bubble stays. If the turn has passed on with the figures unchanged, the code goes on and
    // finds a check.
    if (current->bet == now->bet && current->folded == now->folded && current->alive == now->alive && now->isCurrent)
        return finish();
    // The portal's figures may lie anywhere in 64 bits: a fall past the range is the most there is.
    const std::int64_t spent = platform::saturatingDifference(current->bet, now->bet);
    const std::int64_t shown = spent < 0 ? 0 : spent;
    std::string text;
    // The order matters: a fold also leaves the figure unchanged and would read as a check further
    // down, and a player at 0 would otherwise be shown as calling or raising.
    if (now->folded || !now->alive) {
        text = "弃牌";
    } else if (now->bet == 0 || now->status.find("全下") != std::string::npos) {
        text = spent > 0 ? "全下 " + groupedInteger(shown) : std::string("全下");
    } else if (spent < 1) {
        text = "过牌";
    } else {
        std::int64_t highest = 0;
        // A raise is a street bet above the highest of the previous poll. If that was 300 and this
        // player now stands at 600 after spending 600, the text is "加注 600"; had it been 600
        // already, it is "跟注 600".
        for (const auto& [id, bet] : previousStreetBets) highest = std::max(highest, bet);
        auto mine = bets.find(now->id);
        const bool raised = mine != bets.end() && mine->second > highest;
        text = std::string(raised ? "加注 " : "跟注 ") + groupedInteger(shown);
    }
    setChanged(actionBubblePlayerID, std::optional<std::string>(now->id));
    setChanged(actionBubbleText, std::move(text));
    finish();
}

// Replaces the published table with what the reply says. Apart from the clock offset, a field
// missing from the reply is emptied or set to its default rather than kept, so a reply without
// "game" clears the cards, actions, rules and history.
void TexasGameModel::apply(const JSON& reply) {
    const JSON& gameValue = member(reply, "game");
    const JSON& game = gameValue.is_object() ? gameValue : emptyTexasObject();
    // Without a client (a reply read on its own) relative seat pictures have no portal to resolve on.
    static const platform::URL nowhere = *platform::URL::parse("https://portal.invalid/");
    PortalGameSnapshot next = parseGameSnapshot(reply, PortalGameKind::zhajinhua, client ? client->baseURL() : nowhere);
    // Must run before the snapshot is replaced, since it compares the two.
    updateActionBubble(next, game);
    setChanged(snapshot, std::optional<PortalGameSnapshot>(std::move(next)));

    std::vector<PortalGameCard> cards;
    const JSON& board = member(game, "communityCards");
    if (board.is_array()) {
        std::int64_t index = 0;
        for (const JSON& c : board) {
            if (c.is_object()) cards.push_back(card(c, index));
            // Counts skipped entries as well, so a card's fallback id follows its place in the
            // portal's list.
            ++index;
        }
    }
    setChanged(communityCards, std::move(cards));

    std::vector<TexasAction> offered;
    const JSON& list = member(game, "actions");
    if (list.is_array())
        for (const JSON& a : list) {
            const JSON& key = member(a, "key");
            const JSON& label = member(a, "label");
            // An action without a text key and a text label is left out, as it could be neither
            // sent nor shown.
            if (key.is_string() && label.is_string())
                offered.push_back({key.get<std::string>(), label.get<std::string>()});
        }
    setChanged(actions, std::move(offered));

    setChanged(rules, textOr(member(game, "rulesText"), ""));
    const JSON& small = member(game, "smallBlind");
    const JSON& big = member(game, "bigBlind");
    setChanged(blinds,
               "小盲 " + std::to_string(truncatedNumber(small)) + " · 大盲 " + std::to_string(truncatedNumber(big)));
    const JSON& serverTime = member(game, "serverTimeMs");
    // The difference of server and device time is kept until a reply brings a new one: 10,500 on
    // the server against 10,000 here gives 500. A reply without the time leaves the countdown on
    // the last offset.
    if (serverTime.is_number())
        clockOffset = platform::saturatingDifference(truncatedNumber(serverTime), deviceMilliseconds());

    std::vector<PortalGameHistoryEntry> settled;
    const JSON& rounds = member(game, "history");
    if (rounds.is_array())
        for (const JSON& h : rounds)
            if (h.is_object()) settled.push_back(historyEntry(h));
    setChanged(history, std::move(settled));
}

}  // namespace varnu
