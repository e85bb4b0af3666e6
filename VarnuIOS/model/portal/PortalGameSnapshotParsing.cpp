// parseGameSnapshot: a card-game reply read field by field into PortalGameSnapshot.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/model/portal/GameHandReaders.h"
#include "VarnuIOS/model/portal/GameLabels.h"
#include "VarnuIOS/model/portal/PortalJSONReaders.h"
#include "VarnuIOS/model/portal/PortalParsers.h"

namespace varnu {
namespace {

using platform::JSON;

// The list of tables: the game's own non-empty "tables"; for tenhalf a running round without one
// is shown as the single table it is; otherwise none.
std::vector<PortalGameTable> readTables(const JSON& game, const JSON& limits, const JSON& self, PortalGameKind kind) {
    // Two sources are tried in order: the listed tables, then one table built from the round
    // itself. A "tables" array with a single non-object element reads as empty here, so it takes
    // the second path just as a missing one does.
    std::vector<PortalGameTable> tables;
    const std::vector<const JSON*> listed = jsonObjectList(jsonValue(game, "tables"));
    if (!listed.empty()) {
        for (const JSON* table : listed) tables.push_back(PortalGameTable::fromJSON(*table));
        return tables;
    }
    const std::int64_t roundID = jsonInt64(jsonValue(game, "roundId"), 0);
    // The round stands in only when all three tests pass: the kind is tenhalf, "active" is a
    // non-zero number or true, and the round id is positive. A text such as "true" does not count
    // as active.
    if (kind != PortalGameKind::tenhalf || !jsonNumberFlag(jsonValue(game, "active")) || roundID <= 0) return tables;

    PortalGameTable table;
    table.roundID = roundID;
    std::string phaseWord = jsonString(jsonValue(game, "phaseLabel"), "");
    if (phaseWord.empty()) phaseWord = jsonString(jsonValue(game, "phase"), "");
    table.phase = gamePhaseLabel(phaseWord, "报名中");
    table.ante = jsonInt64(jsonValue(game, "amount"), 0);
    // The seat count is the length of "players", which is 0 when the key is missing or any element
    // is not an object.
    table.players = static_cast<std::int64_t>(jsonObjectList(jsonValue(game, "players")).size());
    table.maxPlayers = jsonInt64(jsonValue(limits, "maxPlayers"), 10);
    table.pot = jsonInt64(jsonValue(game, "pot"), 0);
    bool canJoin = false;
    // The whole array must be texts before the loop runs, because get_ref throws on a JSON value
    // of another type.
    if (const JSON* actions = jsonValue(game, "actions"); isJSONTextList(actions)) {
        for (const JSON& word : *actions)
            if (word.get_ref<const std::string&>() == "join") canJoin = true;
    }
    // An offered "join" wins over the member's own flags. With "join" among the actions and
    // "joined" set to 1, the table still shows "join"; "spectate" is left for a member with
    // neither.
    if (canJoin) {
        table.action = "join";
    } else if (jsonNumberFlag(jsonValue(self, "joined")) || jsonNumberFlag(jsonValue(self, "isSelf"))) {
        table.action = "joined";
    } else {
        table.action = "spectate";
    }
    // Being the sole entry of the list, this table is also the selected one.
    table.selected = true;
    tables.push_back(table);
    return tables;
}

// The actions described by "actionMeta", then the plain words of "actions" not yet known.
std::vector<PortalGameAction> readActions(const JSON& game) {
    // The described actions go first because they carry more than a bare word, and their
    // lower-cased keys then keep the same word from being added twice. For a described "Fold" and
    // the words "fold", "call", "CALL", the result is "Fold" and "call".
    std::vector<PortalGameAction> actions;
    std::vector<std::string> known;
    auto isKnown = [&](const std::string& lower) { return std::find(known.begin(), known.end(), lower) != known.end(); };
    if (const JSON* meta = jsonValue(game, "actionMeta"); isJSONObjectList(meta)) {
        for (const JSON& entry : *meta) {
            // Entries for which fromMeta gives nothing are skipped. Described entries are not
            // checked against each other, so two with the same key both stay.
            if (auto action = PortalGameAction::fromMeta(entry)) {
                known.push_back(platform::lowercased(action->key));
                actions.push_back(std::move(*action));
            }
        }
    }
    // One non-text element makes the whole word list unusable, leaving just the described actions.
    if (const JSON* words = jsonValue(game, "actions"); isJSONTextList(words)) {
        for (const JSON& value : *words) {
            const std::string& word = value.get_ref<const std::string&>();
            const std::string lower = platform::lowercased(word);
            // "status" never becomes an action from this list, in whatever case it is spelled.
            if (lower == "status" || isKnown(lower)) continue;
            const bool fold = lower == "fold";
            // The action keeps the word in its received spelling, and the lower-case form serves
            // for comparison alone. Both trailing flags are set for fold and for no other word.
            actions.push_back(PortalGameAction{word, gameActionLabel(word), 0, fold, fold});
            known.push_back(lower);
        }
    }
    return actions;
}

}  // namespace

// Each group of fields is read from its own sub-object, and a missing or mistyped sub-object is
// replaced by an empty one, so its fields take their fallbacks instead of stopping the parse. The
// references point into the reply or at that shared empty object; the result owns its texts and
// lists.
PortalGameSnapshot parseGameSnapshot(const JSON& reply, PortalGameKind kind, const platform::URL& portalBase,
                                     const std::string& locale) {
    const JSON& game = jsonObject(jsonValue(reply, "game"));
    const JSON& limits = jsonObject(jsonValue(game, "limits"));
    const JSON& self = jsonObject(jsonValue(game, "self"));
    const JSON& dealer = jsonObject(jsonValue(game, "dealer"));
    auto gameFlag = [&](std::string_view key) { return jsonNumberFlag(jsonValue(game, key)); };
    auto selfFlag = [&](std::string_view key) { return jsonNumberFlag(jsonValue(self, key)); };

    PortalGameSnapshot s;
    s.kind = kind;
    s.active = gameFlag("active");
    s.roundID = jsonInt64(jsonValue(game, "roundId"), 0);
    // Without a usable selected id the current round counts as selected, so roundID has to be read
    // before this line.
    s.selectedTableID = jsonInt64(jsonValue(game, "selectedTableId"), s.roundID);
    std::string phaseWord = jsonString(jsonValue(game, "phaseLabel"), "");
    if (phaseWord.empty()) phaseWord = jsonString(jsonValue(game, "phase"), "");
    s.phase = gamePhaseLabel(phaseWord, "等待开局");
    s.roundNo = jsonInt64(jsonValue(game, "roundNo"), 0);
    s.deadlineAtMilliseconds = jsonInt64(jsonValue(game, "deadlineAtMs"), 0);
    // "ante" is used when "amount" is missing or unreadable. An "amount" of 0 is a usable value
    // and stays 0.
    s.amount = jsonInt64(jsonValue(game, "amount"), jsonInt64(jsonValue(game, "ante"), 0));
    s.pot = jsonInt64(jsonValue(game, "pot"), 0);
    s.minAmount = jsonInt64(jsonValue(limits, "minAnte"), jsonInt64(jsonValue(limits, "minAmount"), 100));
    s.maxAmount = jsonInt64(jsonValue(limits, "maxAnte"), jsonInt64(jsonValue(limits, "maxAmount"), 10000));
    const std::int64_t step = jsonInt64(jsonValue(limits, "anteStep"), 100);
    // A missing step gives 100, while 1, 0 and negative steps all become 1, which keeps the step
    // positive for whoever counts or divides by it.
    s.anteStep = step < 2 ? 1 : step;
    s.tables = readTables(game, limits, self, kind);
    s.actions = readActions(game);
    s.revision = jsonString(jsonValue(game, "revision"), "");
    s.events = PortalGameEvent::listFromJSON(jsonValue(game, "events"));
    s.emotes = PortalGameEmote::listFromJSON(jsonValue(game, "emotes"));
    s.cloudLines = PortalCloudLine::listFromJSON(jsonValue(game, "cloudLines"));
    s.dealer = jsonString(jsonValue(dealer, "displayName"), "");
    s.dealerCards = gameCards(dealer);
    s.dealerCardCount = gameCardCount(dealer);
    s.dealerTotal = gameTotalText(dealer);
    // The first non-empty text wins: the label, then the status, then the raw hand type.
    s.handStatus = jsonString(jsonValue(self, "handTypeLabel"),
                              jsonString(jsonValue(self, "status"), jsonString(jsonValue(self, "handType"), "")));
    s.selfHand = jsonString(jsonValue(self, "hand"), "");
    s.selfTotal = gameTotalText(self);
    s.selfCards = gameCards(self);
    s.selfCardCount = gameCardCount(self);
    s.selfIsDealer = selfFlag("dealer");
    s.selfJoined = selfFlag("joined") || selfFlag("isSelf");
    s.selfSeen = selfFlag("seen") || selfFlag("holeCardViewed");
    s.foldConfirm = selfFlag("foldConfirm");
    s.selfIsTurn = selfFlag("isTurn");

    // The running index gives each player its position in the reply. One non-object element
    // empties the whole list.
    std::int64_t index = 0;
    for (const JSON* player : jsonObjectList(jsonValue(game, "players")))
        s.players.push_back(PortalGamePlayer::fromJSON(*player, index++, portalBase));
    s.currentPlayerName = jsonString(jsonValue(game, "currentPlayerName"), "");
    // When the reply names no current player, the first player flagged as current supplies the
    // name. This needs the players to be read already; if none is flagged the name stays empty.
    if (s.currentPlayerName.empty()) {
        for (const auto& player : s.players) {
            if (player.isCurrent) {
                s.currentPlayerName = player.name;
                break;
            }
        }
    }
    index = 0;
    for (const JSON* entry : jsonObjectList(jsonValue(game, "history")))
        s.history.push_back(PortalGameHistoryEntry::fromJSON(*entry, index++, kind, locale));

    // The message sits under the reply's "result", beside "game" and not inside it.
    s.actionMessage = jsonString(jsonValue(jsonObject(jsonValue(reply, "result")), "message"), "");
    // The game's own object is preferred over the reply's top-level one. Even an empty object
    // inside the game counts as present and hides the outer one; when neither exists, the reader
    // gets an empty object.
    const JSON* autoSignup = jsonObjectOrNull(jsonValue(game, "autoSignup"));
    if (!autoSignup) autoSignup = jsonObjectOrNull(jsonValue(reply, "autoSignup"));
    s.autoSignup = PortalGameAutoSignup::fromJSON(jsonObject(autoSignup), limits);
    s.showhandActive = gameFlag("showhandActive");
    s.showhandTarget = jsonInt64(jsonValue(game, "showhandTarget"), 0);
    const JSON& confirmations = jsonObject(jsonValue(game, "showhandConfirmations"));
    s.showhandConfirmed = jsonInt64(jsonValue(confirmations, "confirmed"), 0);
    s.showhandRequired = jsonInt64(jsonValue(confirmations, "required"), 0);
    // Unlike the sign-up reader, this one receives nullptr when the key holds no object.
    s.autoStart = PortalGameAutoStart::fromJSON(jsonObjectOrNull(jsonValue(game, "autoStart")));
    return s;
}

}  // namespace varnu
