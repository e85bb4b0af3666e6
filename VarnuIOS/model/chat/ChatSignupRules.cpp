/*
 * Turns a chat sign-up notice into the portal requests for its game and reads the replies back.
 * The read path leads to a reply that becomes a SignupStatus: the horse race has its own branch,
 * the other games share the card game one. The join path and body make the request whose reply is
 * then tested for confirmation. Nothing is stored between calls, so the notice's roundId ties the
 * steps together and is compared with the round in the replies.
 */
#include "VarnuIOS/model/chat/ChatSignupRules.h"

#include <nlohmann/json.hpp>

#include "Platform/Foundation/JSONReaders.h"
#include "VarnuIOS/model/portal/PortalHorseSnapshot.h"
#include "VarnuIOS/model/portal/PortalJSONReaders.h"
#include "VarnuIOS/model/portal/PortalParsers.h"

namespace varnu {

using platform::JSON;

std::string signupReadPath(const ChatGameSignup& notice) {
    // The tenhalf, texas and horse paths carry no round, so their reply may describe another one;
    // the status functions compare rounds for that reason.
    const std::string round = std::to_string(notice.roundId);
    switch (notice.gameKind) {
        case ChatGameSignup::Kind::zhajinhua: return "/api/portal/zhajinhua?roundId=" + round;
        case ChatGameSignup::Kind::showhand: return "/api/portal/showhand?roundId=" + round;
        case ChatGameSignup::Kind::tenhalf: return "/api/portal/tenhalf";
        case ChatGameSignup::Kind::texas: return "/api/portal/texas";
        case ChatGameSignup::Kind::horse: return "/api/portal/horse";
    }
    // Reached only when gameKind matches none of the cases.
    return "/api/portal/zhajinhua";
}

std::string signupJoinPath(const ChatGameSignup& notice) {
    switch (notice.gameKind) {
        case ChatGameSignup::Kind::zhajinhua: return "/api/portal/zhajinhua/join";
        case ChatGameSignup::Kind::showhand: return "/api/portal/showhand/join";
        case ChatGameSignup::Kind::tenhalf: return "/api/portal/tenhalf/action";
        case ChatGameSignup::Kind::texas: return "/api/portal/texas/action";
        case ChatGameSignup::Kind::horse: return "/api/portal/horse/race/action";
    }
    return "/api/portal/zhajinhua/join";
}

JSON signupJoinBody(const ChatGameSignup& notice, const std::string& requestKey, std::optional<std::int64_t> amount) {
    JSON body = {{"action", "join"}, {"roundId", notice.roundId}, {"requestKey", requestKey}};
    // The key is left out entirely when there is no amount; the value is not range-checked here.
    if (amount) body["amount"] = *amount;
    return body;
}

bool actionsOfferJoin(const JSON* value) {
    // Accepting null lets callers pass the result of a failed lookup straight in. Entries of other
    // types are skipped, not treated as errors.
    if (!value || !value->is_array()) return false;
    for (const JSON& entry : *value) {
        if (entry.is_string() && entry.get_ref<const std::string&>() == "join") return true;
        if (entry.is_object()) {
            const JSON* key = jsonValue(entry, "key");
            if (key && key->is_string() && key->get_ref<const std::string&>() == "join") return true;
        }
    }
    return false;
}

namespace {

SignupStatus status(std::string_view message, bool canJoin, bool joined, std::optional<SignupAmountRange> range = std::nullopt) {
    return SignupStatus{std::string(message), canJoin, joined, range};
}

SignupStatus cardGameStatus(const ChatGameSignup& notice, const JSON& reply, const platform::URL& base) {
    PortalGameKind kind = PortalGameKind::zhajinhua;
    if (notice.gameKind == ChatGameSignup::Kind::showhand) kind = PortalGameKind::showhand;
    if (notice.gameKind == ChatGameSignup::Kind::tenhalf) kind = PortalGameKind::tenhalf;
    const PortalGameSnapshot snapshot = parseGameSnapshot(reply, kind, base);
    // A reply about round 58 says nothing about a notice for round 57, so it counts as unavailable
    // even if that round can be joined.
    if (!snapshot.active || snapshot.roundID != notice.roundId) return status(SignupStatus::unavailableText, false, false);

    // The offer is looked for in three places, each only if the one before had none: the parsed
    // actions, the raw "actions" under "game", then the tables. A table counts only with the
    // notice's round, as the list can hold other joinable rounds.
    bool offered = false;
    for (const auto& action : snapshot.actions) offered = offered || action.key == "join";
    if (!offered) offered = actionsOfferJoin(jsonValue(jsonObject(jsonValue(reply, "game")), "actions"));
    if (!offered) {
        for (const auto& table : snapshot.tables) offered = offered || (table.roundID == notice.roundId && table.action == "join");
    }
    const bool joined = snapshot.selfJoined;
    if (!offered) return status(joined ? SignupStatus::joinedText : SignupStatus::closedText, false, joined);
    // Outside tenhalf no stake range is returned, and a player who has already joined cannot join
    // again even while the action is offered.
    if (notice.gameKind != ChatGameSignup::Kind::tenhalf) {
        return status(joined ? SignupStatus::joinedText : SignupStatus::openText, !joined, joined);
    }
    if (joined) return status(SignupStatus::joinedText, false, true);
    // The range runs from minAmount to amount, so it must not be empty: 10 and 500 give 10 to 500,
    // while 10 and 5 give unavailable.
    if (snapshot.minAmount < 1 || snapshot.amount < snapshot.minAmount) return status(SignupStatus::unavailableText, false, false);
    return status(SignupStatus::openText, true, false, SignupAmountRange{snapshot.minAmount, snapshot.amount});
}

SignupStatus horseStatus(const ChatGameSignup& notice, const JSON& reply) {
    const PortalHorseRace race = PortalHorseSnapshot::fromJSON(reply).playerRace;
    if (!race.active || race.roundID != notice.roundId) return status(SignupStatus::unavailableText, false, false);
    if (race.joined) return status(SignupStatus::joinedText, false, true);
    // Stays null when any level of horse, competitions, match is missing or not an object, which
    // then reads as no join offered.
    const JSON* actions = nullptr;
    if (const JSON* horse = jsonObjectOrNull(jsonValue(reply, "horse"))) {
        if (const JSON* competitions = jsonObjectOrNull(jsonValue(*horse, "competitions"))) {
            if (const JSON* match = jsonObjectOrNull(jsonValue(*competitions, "match"))) actions = jsonValue(*match, "actions");
        }
    }
    // The text is the race's own status, whether or not joining is possible.
    return status(race.status, actionsOfferJoin(actions), false);
}

}  // namespace

SignupStatus signupStatusFromReply(const ChatGameSignup& notice, const JSON& reply, const platform::URL& base) {
    if (notice.gameKind == ChatGameSignup::Kind::horse) return horseStatus(notice, reply);
    return cardGameStatus(notice, reply, base);
}

bool signupConfirmed(const ChatGameSignup& notice, const JSON& reply) {
    const JSON* result = jsonObjectOrNull(jsonValue(reply, "result"));
    // A "processing" of true blocks confirmation for every game; a missing result is tolerated
    // here and matters only for tenhalf below.
    if (result) {
        const JSON* processing = jsonValue(*result, "processing");
        if (processing && processing->is_boolean() && processing->get<bool>()) return false;
    }
    if (notice.gameKind != ChatGameSignup::Kind::tenhalf) return true;
    if (!result) return false;
    auto round = positiveJSONInt64(jsonValue(*result, "roundId"));
    // For a notice of round 57, a result naming round 58 or no readable round leaves the join
    // unconfirmed.
    return round && *round == notice.roundId;
}

std::optional<std::int64_t> parseSignupStake(std::string_view text) { return platform::parseStrictDecimalInt64(text); }

}  // namespace varnu
