// The game, lucky-wheel, dice, horse, leaderboard, silver-drop and wallet-ledger calls of PortalClient.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "Platform/Foundation/TextFormat.h"
#include "Platform/Foundation/URLComponents.h"
#include "VarnuIOS/model/portal/EmbySilverDropClaimRequest.h"
#include "VarnuIOS/model/portal/EmbySilverDropClaimResult.h"
#include "VarnuIOS/model/portal/PortalDiceAutoBet.h"
#include "VarnuIOS/model/portal/PortalDiceBet.h"
#include "VarnuIOS/model/portal/PortalDiceKind.h"
#include "VarnuIOS/model/portal/PortalDiceOverview.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"
#include "VarnuIOS/model/portal/PortalGameSnapshot.h"
#include "VarnuIOS/model/portal/PortalHorseSnapshot.h"
#include "VarnuIOS/model/portal/PortalJSONReaders.h"
#include "VarnuIOS/model/portal/PortalLeaderboardSnapshot.h"
#include "VarnuIOS/model/portal/PortalLuckySnapshot.h"
#include "VarnuIOS/model/portal/PortalParsers.h"
#include "VarnuIOS/model/portal/WalletLedgerFilter.h"
#include "VarnuIOS/model/portal/WalletLedgerPage.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalError.h"

namespace varnu {

using namespace platform;

namespace {

// Turns each game call into a portal request and its JSON reply into a snapshot, page or result.
// The three kinds named here are the ones with a table: sendTableAction, setAutoSignup and
// setAutoStart refuse other kinds before anything is sent, while fetchGame has no such check. A
// call with a requestKey parameter uses the caller's key, or makes one when it is empty, so a
// caller repeating an action must pass the earlier key itself. The calls go through send, except
// the ledger, which builds a full URL with its query and hands it to request.
bool hasTable(PortalGameKind kind) {
    return kind == PortalGameKind::zhajinhua || kind == PortalGameKind::showhand || kind == PortalGameKind::tenhalf;
}

// Puts the kind's raw value into the path, so a raw value of x with the suffix "/start" gives
// "/api/portal/x/start". Renaming a raw value therefore changes the address that is called.
std::string kindPath(PortalGameKind kind, std::string_view suffix = {}) {
    return "/api/portal/" + std::string(rawValue(kind)) + std::string(suffix);
}

}  // namespace

// Reads one page of at most 30 entries as asked by the limit item. The cursor selects where the
// page starts; without one, or with an empty one, the item is left out and the portal chooses the
// start.
Task<WalletLedgerPage> PortalClient::fetchWalletLedger(WalletLedgerFilter filter, std::optional<std::string> cursor) {
    URLComponents components(baseURL_);
    components.setPath("/api/portal/wallet/ledger");
    std::vector<URLQueryItem> items{{"direction", filter.direction}, {"limit", std::string("30")}};
    // Empty filter fields are omitted rather than sent as empty values; direction has no such test
    // and is sent as it stands.
    if (!filter.source.empty()) items.push_back({"source", filter.source});
    if (!filter.startDate.empty()) items.push_back({"startDate", filter.startDate});
    if (!filter.endDate.empty()) items.push_back({"endDate", filter.endDate});
    if (cursor && !cursor->empty()) items.push_back({"cursor", *cursor});
    components.setQueryItems(items);
    auto url = components.url();
    if (!url) throw PortalError::invalidResponse();
    JSON reply = co_await request(*url, "GET", std::nullopt);
    co_return parseWalletLedgerPage(reply);
}

Task<PortalGameSnapshot> PortalClient::fetchGame(PortalGameKind kind, std::int64_t roundID) {
    std::string path = kindPath(kind);
    // Only these two kinds can ask for a particular round, and a roundID of 0 or less means none.
    // With 42 the path ends in "?roundId=42"; for another kind the same 42 is dropped without an
    // error.
    if ((kind == PortalGameKind::zhajinhua || kind == PortalGameKind::showhand) && roundID > 0) path += "?roundId=" + std::to_string(roundID);
    JSON reply = co_await send(path, "GET", std::nullopt);
    co_return parseGameSnapshot(reply, kind, baseURL_, locale());
}

// Maps one action to a path and a body whose fields differ by game, then posts it and parses the
// reply as the table's new state. Arguments a branch does not put in the body are silently
// ignored, so a new action needs its fields checked against the branch it falls into.
Task<PortalGameSnapshot> PortalClient::sendTableAction(PortalGameKind kind, std::string action, std::int64_t amount,
                                                       std::int64_t roundID, std::string requestKey) {
    // Status 0 marks a refusal made here, since no HTTP answer has that status. The check also
    // lets the switch treat its default branch as the one remaining table kind.
    if (!hasTable(kind)) throw PortalError::server("该游戏暂不支持牌桌操作", 0, "unsupported_game");
    std::string path;
    JSON body = JSON::object();
    switch (kind) {
        case PortalGameKind::showhand:
            if (action == "start") {
                path = kindPath(kind, "/start");
                // The stake goes out under both keys with the same value; an amount of 200 sends
                // ante 200 and amount 200. No round is named, since a start opens one.
                body = {{"ante", amount}, {"amount", amount}};
            } else if (action == "join") {
                path = kindPath(kind, "/join");
                body = {{"roundId", roundID}};
            } else {
                path = kindPath(kind, "/action");
                // The amount is not sent here, so it has no effect on a showhand action other than
                // start.
                body = {{"action", action}, {"roundId", roundID}};
            }
            break;
        case PortalGameKind::zhajinhua:
            if (action == "start") {
                path = kindPath(kind, "/start");
                // Unlike showhand, this game is sent the action, round and amount in each of its
                // requests, also when the path already names the action.
                body = {{"action", action}, {"ante", amount}, {"amount", amount}, {"roundId", roundID}};
            } else {
                path = kindPath(kind, action == "join" ? "/join" : "/action");
                body = {{"action", action}, {"roundId", roundID}, {"amount", amount}};
            }
            break;
        default:  // tenhalf
            if (action == "start") {
                path = kindPath(kind, "/start");
                body = {{"amount", amount}};
            } else if (action == "join") {
                // Joining has no path of its own in this game: it is posted to "/action" and told
                // apart by the action field.
                path = kindPath(kind, "/action");
                body = {{"action", action}, {"amount", amount}};
                // A round is named only when the caller has one; with roundID 0 the field is
                // absent instead of being sent as 0.
                if (roundID >= 1) body["roundId"] = roundID;
            } else {
                path = kindPath(kind, "/action");
                body = {{"action", action}};
            }
            break;
    }
    // Set after the switch because the branches assign body as a whole, which would wipe a key
    // added earlier.
    body["requestKey"] = requestKey.empty() ? makeRequestKey() : requestKey;
    JSON reply = co_await send(path, "POST", std::move(body));
    co_return parseGameSnapshot(reply, kind, baseURL_, locale());
}

Task<PortalGameSnapshot> PortalClient::setAutoSignup(PortalGameKind kind, bool enabled, std::int64_t minAmount,
                                                     std::int64_t maxAmount, int rounds, std::string requestKey) {
    if (!hasTable(kind)) throw PortalError::server("该游戏不支持自动报名", 0, "unsupported_auto_signup");
    JSON body = {{"enabled", enabled},
                 {"minAmount", minAmount},
                 {"maxAmount", maxAmount},
                 {"rounds", rounds},
                 {"requestKey", requestKey.empty() ? makeRequestKey() : requestKey}};
    JSON reply = co_await send(kindPath(kind, "/auto-signup"), "POST", std::move(body));
    // A reply with a game object already holds the new state. Otherwise the game is read again,
    // with roundID 0 so that no round is named, and an error of that second request reaches the
    // caller.
    if (jsonObjectOrNull(jsonValue(reply, "game"))) co_return parseGameSnapshot(reply, kind, baseURL_, locale());
    co_return co_await fetchGame(kind, 0);
}

Task<PortalGameSnapshot> PortalClient::setAutoStart(PortalGameKind kind, bool enabled, std::int64_t amount, int rounds,
                                                    std::string requestKey) {
    if (!hasTable(kind)) throw PortalError::server("该游戏不支持自动开局", 0, "unsupported_auto_start");
    JSON body = {{"enabled", enabled},
                 {"amount", amount},
                 {"rounds", rounds},
                 {"requestKey", requestKey.empty() ? makeRequestKey() : requestKey}};
    JSON reply = co_await send(kindPath(kind, "/auto-start"), "POST", std::move(body));
    // The same choice as in setAutoSignup: use the state in the reply, or fetch it when the reply
    // has none.
    if (jsonObjectOrNull(jsonValue(reply, "game"))) co_return parseGameSnapshot(reply, kind, baseURL_, locale());
    co_return co_await fetchGame(kind, 0);
}

Task<PortalLuckySnapshot> PortalClient::fetchLucky() {
    JSON reply = co_await send("/api/portal/lucky", "GET", std::nullopt);
    // The second argument is the request key of a spin, and a plain fetch has no spin behind it.
    co_return PortalLuckySnapshot::fromJSON(reply, "");
}

Task<PortalLeaderboardSnapshot> PortalClient::fetchLeaderboards() {
    JSON reply = co_await send("/api/portal/leaderboards", "GET", std::nullopt);
    co_return PortalLeaderboardSnapshot::fromJSON(reply);
}

Task<PortalDiceOverview> PortalClient::fetchDiceOverview() {
    JSON reply = co_await send("/api/portal/dice/overview", "GET", std::nullopt);
    co_return PortalDiceOverview::fromJSON(reply);
}

Task<PortalDiceAutoBet> PortalClient::setDiceAutoBet(std::string action, int totalRounds,
                                                     std::vector<PortalDiceBet> bets,
                                                     std::set<PortalDiceKind> pauseKinds) {
    JSON body = {{"action", action}};
    // Rounds, bets and pauses belong to a start. For another action the body holds the action
    // alone and those arguments are ignored.
    if (action == "start") {
        JSON betList = JSON::array();
        for (const auto& bet : bets) betList.push_back({{"kind", std::string(rawValue(bet.kind))}, {"amount", bet.amount}});
        JSON pauses = JSON::array();
        // Walking the full list instead of the set fixes the order of the names by
        // allPortalDiceKinds, and a kind absent from that list is not sent.
        for (auto kind : allPortalDiceKinds) {
            if (pauseKinds.count(kind)) pauses.push_back(std::string(rawValue(kind)));
        }
        body["totalRounds"] = totalRounds;
        body["bets"] = std::move(betList);
        body["pauseKinds"] = std::move(pauses);
    }
    JSON reply = co_await send("/api/portal/dice/auto-bet", "POST", std::move(body));
    co_return PortalDiceAutoBet::fromResponse(reply);
}

Task<PortalHorseSnapshot> PortalClient::fetchHorse() {
    JSON reply = co_await send("/api/portal/horse", "GET", std::nullopt);
    co_return PortalHorseSnapshot::fromJSON(reply);
}

Task<PortalHorseSnapshot> PortalClient::horseAction(std::string action, std::string value, std::string requestKey) {
    JSON body = {{"action", action}, {"requestKey", requestKey.empty() ? makeRequestKey() : requestKey}};
    // The one value parameter serves two fields: it is the feedType of a "feed" and the name for
    // other actions. An empty value sends neither.
    if (!value.empty()) body[action == "feed" ? "feedType" : "name"] = value;
    JSON reply = co_await send("/api/portal/horse/action", "POST", std::move(body));
    co_return PortalHorseSnapshot::fromJSON(reply);
}

Task<PortalHorseSnapshot> PortalClient::horseRaceAction(std::string action, std::int64_t amount,
                                                        std::string requestKey) {
    JSON body = {{"action", action}, {"requestKey", requestKey.empty() ? makeRequestKey() : requestKey}};
    // The stake matters only when a race is started, so other actions leave it out.
    if (action == "start") body["amount"] = amount;
    JSON reply = co_await send("/api/portal/horse/race/action", "POST", std::move(body));
    co_return PortalHorseSnapshot::fromJSON(reply);
}

Task<std::pair<PortalLuckySnapshot, std::string>> PortalClient::spinLucky(std::int64_t count, std::string requestKey) {
    // The key is settled once, before the body is built, because the same key must go to the
    // portal and into the returned snapshot.
    std::string key = requestKey.empty() ? makeRequestKey() : std::move(requestKey);
    JSON body = {{"count", count}, {"requestKey", key}};
    JSON reply = co_await send("/api/portal/lucky/spin", "POST", std::move(body));
    std::int64_t gain = 0;
    // A missing result object or silverGain counts as 0, so the spin still returns its snapshot
    // and a text instead of failing.
    if (const JSON* result = jsonObjectOrNull(jsonValue(reply, "result"))) gain = jsonNumberInt64(jsonValue(*result, "silverGain")).value_or(0);
    std::pair<PortalLuckySnapshot, std::string> spun;
    spun.first = PortalLuckySnapshot::fromJSON(reply, key);
    // The number of draws is the count asked for, not one read from the reply: a count of 10 gives
    // "完成 10 抽" at the start of the text.
    spun.second = "完成 " + std::to_string(count) + " 抽，获得 " + formattedInteger(gain, locale()) + " 银元";
    co_return spun;
}

Task<EmbySilverDropClaimResult> PortalClient::claimEmbySilverDrop(EmbySilverDropClaimRequest claim) {
    JSON body = {{"dropId", claim.dropID}, {"watchSessionId", claim.watchSessionID}, {"dropIndex", claim.dropIndex}, {"itemId", claim.itemID}};
    JSON reply = co_await send("/api/portal/emby/silver-drop/claim", "POST", std::move(body));
    // An answer without a "result" object is no answer to the claim: read with the tolerant
    // defaults it would say "not claimed, nothing paid", which the player takes for the day's
    // allowance used up, and no coin would drop for the account until the day ends.
    if (const auto result = reply.find("result"); result == reply.end() || !result->is_object())
        throw PortalError::invalidResponse();
    EmbySilverDropClaimResult claimed = EmbySilverDropClaimResult::fromJSON(reply);
    co_return claimed;
}

}  // namespace varnu
