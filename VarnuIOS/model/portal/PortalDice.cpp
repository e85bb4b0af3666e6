// Readers of the forum dice replies. Integers here are JSON numbers only (texts of digits give
// the default), unlike the general portal readers.
#include <nlohmann/json.hpp>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/model/portal/PortalDiceOverview.h"
#include "VarnuIOS/model/portal/PortalJSONReaders.h"

namespace varnu {
namespace {

using platform::JSON;

std::int64_t diceInt(const JSON* value, std::int64_t fallback) { return jsonNumberInt64(value).value_or(fallback); }

}  // namespace

std::string_view rawValue(PortalDiceKind kind) {
    switch (kind) {
        case PortalDiceKind::small: return "小";
        case PortalDiceKind::big: return "大";
        case PortalDiceKind::triple: return "豹子";
        case PortalDiceKind::straight: return "顺子";
    }
    // Reached only by a value cast from outside the enumeration, since the switch returns for all
    // four kinds.
    return "小";
}

// Compares against rawValue, which keeps the spellings in one place; there is no trimming or case
// folding, unlike parsePortalDiceKind.
std::optional<PortalDiceKind> portalDiceKindFromRawValue(std::string_view text) {
    for (PortalDiceKind kind : allPortalDiceKinds)
        if (rawValue(kind) == text) return kind;
    return std::nullopt;
}

std::optional<PortalDiceKind> parsePortalDiceKind(const JSON* value) {
    // Runs parallel to allPortalDiceKinds: "Big" is lower-cased, matches index 1 and gives the
    // kind at index 1. A new kind needs its word here at the same position, or the loop below
    // reads past the end.
    static constexpr std::string_view english[] = {"small", "big", "triple", "straight"};
    const std::string text = platform::lowercased(jsonString(value, ""));
    if (text.empty()) return std::nullopt;
    for (std::size_t i = 0; i < allPortalDiceKinds.size(); ++i)
        if (text == rawValue(allPortalDiceKinds[i]) || text == english[i]) return allPortalDiceKinds[i];
    return std::nullopt;
}

std::vector<PortalDiceBet> PortalDiceBet::list(const JSON* value) {
    std::vector<PortalDiceBet> bets;
    if (!value || !value->is_array()) return bets;
    for (const JSON& element : *value) {
        if (!element.is_object()) continue;
        auto kind = parsePortalDiceKind(jsonValue(element, "kind"));
        const std::int64_t amount = diceInt(jsonValue(element, "amount"), 0);
        // A bad element is dropped alone and its neighbours survive. Of two "big" bets with the
        // amounts 5 and "5", only the first is kept, since the second is a text.
        if (kind && amount > 0) bets.push_back({*kind, amount});
    }
    return bets;
}

PortalDiceBetOutcome PortalDiceBet::outcome(const JSON& reply) {
    const JSON& result = jsonObject(jsonValue(reply, "result"));
    return {diceInt(jsonValue(result, "successCount"), 0), diceInt(jsonValue(result, "skippedCount"), 0),
            jsonString(jsonValue(result, "message"), "下注请求已完成")};
}

std::optional<PortalDiceRecord> PortalDiceRecord::fromJSON(const JSON& o) {
    // The result is the one required field and is read first; a record without a recognised
    // outcome is dropped whole, while other gaps are filled with defaults.
    auto result = parsePortalDiceKind(jsonValue(o, "result"));
    if (!result) return std::nullopt;
    PortalDiceRecord record;
    record.topicID = diceInt(jsonValue(o, "topicId"), 0);
    record.title = jsonString(jsonValue(o, "title"), "掷骰子记录");
    record.result = *result;
    record.dice = jsonString(jsonValue(o, "dice"), "");
    record.at = jsonString(jsonValue(o, "at"), "");
    record.myBets = PortalDiceBet::list(jsonValue(o, "myBets"));
    // Missing or null leaves the profit at its default, so it isn't mistaken for breaking even. A
    // value that is present but not numeric does become 0.
    if (const JSON* profit = jsonValue(o, "profitLoss"); profit && !profit->is_null())
        record.profitLoss = diceInt(profit, 0);
    return record;
}

std::optional<PortalDiceRound> PortalDiceRound::fromJSON(const JSON* value) {
    if (!jsonObjectOrNull(value)) return std::nullopt;
    const JSON& o = *value;
    PortalDiceRound round;
    round.topicID = diceInt(jsonValue(o, "topicId"), 0);
    round.title = jsonString(jsonValue(o, "title"), "当前掷骰子主题");
    round.canBet = jsonNumberFlag(jsonValue(o, "canBet"));
    // Unlike in a finished record, an absent outcome is kept as empty here and doesn't reject the
    // round.
    round.result = parsePortalDiceKind(jsonValue(o, "result"));
    round.myBets = PortalDiceBet::list(jsonValue(o, "myBets"));
    return round;
}

PortalDiceAutoBet PortalDiceAutoBet::fromJSON(const JSON* value) {
    const JSON& o = jsonObject(value);
    PortalDiceAutoBet autoBet;
    autoBet.status = jsonString(jsonValue(o, "status"), "IDLE");
    autoBet.totalRounds = diceInt(jsonValue(o, "totalRounds"), 0);
    autoBet.completedRounds = diceInt(jsonValue(o, "completedRounds"), 0);
    if (const JSON* kinds = jsonValue(o, "pauseKinds"); kinds && kinds->is_array()) {
        for (const JSON& element : *kinds)
            if (auto kind = parsePortalDiceKind(&element)) autoBet.pauseKinds.insert(*kind);
    }
    autoBet.bets = PortalDiceBet::list(jsonValue(o, "bets"));
    autoBet.message = jsonString(jsonValue(o, "message"), "");
    return autoBet;
}

// A missing member arrives as a null pointer, which fromJSON reads like an empty object, giving
// "IDLE" with no rounds or bets.
PortalDiceAutoBet PortalDiceAutoBet::fromResponse(const JSON& reply) { return fromJSON(jsonValue(reply, "autoBet")); }

PortalDiceOverview PortalDiceOverview::fromJSON(const JSON& reply) {
    PortalDiceOverview overview;
    const JSON& cookie = jsonObject(jsonValue(reply, "cookie"));
    overview.cookieConfigured = jsonNumberFlag(jsonValue(cookie, "configured"));
    overview.cookieStatus = jsonString(jsonValue(cookie, "status"), "NOT_CONFIGURED");
    if (const JSON* records = jsonValue(reply, "records"); records && records->is_array()) {
        for (const JSON& element : *records) {
            // The cap counts records that were kept, not elements seen: with 12 elements of which
            // 2 are unreadable, all 10 good ones get in. Testing it first stops the loop before
            // further elements are parsed.
            if (overview.records.size() == 10) break;
            if (!element.is_object()) continue;
            if (auto record = PortalDiceRecord::fromJSON(element)) overview.records.push_back(std::move(*record));
        }
    }
    const JSON& statistics = jsonObject(jsonValue(reply, "statistics"));
    const JSON& streaks = jsonObject(jsonValue(statistics, "missingStreaks"));
    const JSON& exact = jsonObject(jsonValue(statistics, "exactKinds"));
    // Each kind gets an entry even when the statistics are missing, so later lookups find 0 and
    // false instead of a gap. The reply keys these objects by the Chinese raw values, not the
    // English words.
    for (PortalDiceKind kind : allPortalDiceKinds) {
        overview.missingStreaks[kind] = diceInt(jsonValue(streaks, rawValue(kind)), 0);
        overview.exactKinds[kind] = jsonNumberFlag(jsonValue(exact, rawValue(kind)));
    }
    overview.historyCount = diceInt(jsonValue(statistics, "historyCount"), 0);
    overview.historyComplete = jsonNumberFlag(jsonValue(statistics, "historyComplete"));
    overview.currentRound = PortalDiceRound::fromJSON(jsonValue(reply, "currentRound"));
    // Booleans pass the number test, but the library's get<double> throws on them, so they are
    // converted by hand: true gives 1.0. A missing or non-numeric value leaves the field at its
    // default.
    if (const JSON* magic = jsonValue(reply, "magic"); jsonIsNumber(magic))
        overview.siteMagic = magic->is_boolean() ? (magic->get<bool>() ? 1.0 : 0.0) : magic->get<double>();
    overview.autoBet = PortalDiceAutoBet::fromJSON(jsonValue(reply, "autoBet"));
    return overview;
}

}  // namespace varnu
