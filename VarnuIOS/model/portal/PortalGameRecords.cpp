// Readers of the records inside a game reply: kinds, labels, cards, seats, events, emotes, table
// lines, settled rounds, tables, actions and the automatic sign-up and start.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

#include "Platform/Foundation/JSONReaders.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/model/portal/ChatAvatarURL.h"
#include "VarnuIOS/model/portal/GameHandReaders.h"
#include "VarnuIOS/model/portal/GameLabels.h"
#include "VarnuIOS/model/portal/PortalCloudLine.h"
#include "VarnuIOS/model/portal/PortalGameAction.h"
#include "VarnuIOS/model/portal/PortalGameAutoSignup.h"
#include "VarnuIOS/model/portal/PortalGameAutoStart.h"
#include "VarnuIOS/model/portal/PortalGameEmote.h"
#include "VarnuIOS/model/portal/PortalGameEvent.h"
#include "VarnuIOS/model/portal/PortalGameHistoryEntry.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"
#include "VarnuIOS/model/portal/PortalGamePlayer.h"
#include "VarnuIOS/model/portal/PortalGameTable.h"
#include "VarnuIOS/model/portal/PortalJSONReaders.h"
#include "VarnuIOS/model/portal/PortalNumberText.h"

namespace varnu {

using platform::JSON;

// --- Kinds and labels ---------------------------------------------------------------------------

std::string_view rawValue(PortalGameKind kind) {
    switch (kind) {
        case PortalGameKind::zhajinhua: return "zhajinhua";
        case PortalGameKind::showhand: return "showhand";
        case PortalGameKind::tenhalf: return "tenhalf";
        case PortalGameKind::lucky: return "lucky";
        case PortalGameKind::horse: return "horse";
    }
    // Reached only when the enum holds a value outside its enumerators, such as a cast integer;
    // every declared kind returns from the switch.
    return "zhajinhua";
}

// The inverse of rawValue: it walks allPortalGameKinds and compares each kind's word, so there is
// no second word list to keep in step. A kind missing from that array could never be read back,
// even if rawValue knew it.
std::optional<PortalGameKind> portalGameKindFromRawValue(std::string_view text) {
    for (PortalGameKind kind : allPortalGameKinds)
        if (rawValue(kind) == text) return kind;
    return std::nullopt;
}

std::string_view title(PortalGameKind kind) {
    switch (kind) {
        case PortalGameKind::zhajinhua: return "炸金花";
        case PortalGameKind::showhand: return "梭哈";
        case PortalGameKind::tenhalf: return "十点半";
        case PortalGameKind::lucky: return "幸运轮盘";
        case PortalGameKind::horse: return "养马";
    }
    return "炸金花";
}

// Looks the word up in a normalised form: trimmed, lower-cased and with "-" turned into "_". So "
// Sign-Up " becomes "sign_up" and gives "报名中". Inner spaces are not changed, so "sign up" finds no
// entry. The fallback is used only for a blank word, not for an unknown one.
std::string gamePhaseLabel(std::string_view word, std::string_view fallback) {
    const std::string trimmed = platform::trimmingWhitespaceAndNewlines(word);
    if (trimmed.empty()) return std::string(fallback);
    std::string key = platform::lowercased(trimmed);
    std::replace(key.begin(), key.end(), '-', '_');
    // "settled" is a closed phase of the portal too: its badge reads the label, not the word.
    static const std::map<std::string, std::string, std::less<>> labels = {
        {"waiting", "等待开局"},       {"idle", "等待开局"},
        {"waiting_start", "等待开局"}, {"waiting_for_start", "等待开局"},
        {"signup", "报名中"},          {"sign_up", "报名中"},
        {"registration", "报名中"},    {"registering", "报名中"},
        {"dealing", "发牌中"},         {"deal", "发牌中"},
        {"dealer_draw", "庄家抓牌中"}, {"dealer_drawing", "庄家抓牌中"},
        {"player_draw", "玩家要牌中"}, {"player_drawing", "玩家要牌中"},
        {"player_turn", "玩家操作中"}, {"turn", "玩家操作中"},
        {"acting", "玩家操作中"},      {"betting", "进行中"},
        {"in_progress", "进行中"},     {"playing", "进行中"},
        {"active", "进行中"},          {"showdown", "比牌中"},
        {"comparing", "比牌中"},       {"settlement", "结算中"},
        {"settling", "结算中"},        {"finished", "已结束"},
        {"complete", "已结束"},        {"completed", "已结束"},
        {"closed", "已结束"},          {"settled", "已结束"},
        {"cancelled", "已取消"},       {"canceled", "已取消"},
        {"paused", "已暂停"},
    };
    auto it = labels.find(key);
    // An unknown word comes back trimmed but with its own case and dashes, because only `key` was
    // rewritten. A phase that already arrives as a readable label therefore passes through
    // unchanged.
    return it == labels.end() ? trimmed : it->second;
}

// Ignores case but does not trim, so a key with stray spaces finds no entry. Unknown words return
// exactly as given. PortalGameAction::fromMeta relies on this when an action carries no label of
// its own.
std::string gameActionLabel(std::string_view word) {
    static const std::map<std::string, std::string, std::less<>> labels = {
        {"start", "开始"}, {"join", "报名"},  {"peek", "看牌"},     {"view_hand", "查看暗牌"},
        {"call", "跟注"},  {"raise", "加注"}, {"check", "过牌"},    {"bet", "下注"},
        {"showhand", "梭哈"}, {"open", "开牌"}, {"showdown", "开牌"}, {"fold", "弃牌"},
        {"hit", "要牌"},   {"stand", "停牌"},
    };
    auto it = labels.find(platform::lowercased(word));
    return it == labels.end() ? std::string(word) : it->second;
}

namespace {

// A seat's "+<amount> <word>" status: the amount (none when the part after "+" is no whole
// decimal number) and the word after the first space, trimmed ("操作" when there is none).
struct AmountStatus {
    std::int64_t amount = 0;
    std::string word;
};

// Expects text that is already trimmed, as both callers pass it. "+200 raise" has its space at 4,
// so the number is the 3 characters "200" and the word is "raise". "+200" gives the word "操作". "+
// raise" leaves an empty number and gives none.
std::optional<AmountStatus> amountStatus(const std::string& trimmed) {
    if (trimmed.empty() || trimmed[0] != '+') return std::nullopt;
    const std::size_t space = trimmed.find(' ');
    const std::string number = trimmed.substr(1, space == std::string::npos ? std::string::npos : space - 1);
    const auto amount = platform::parseStrictDecimalInt64(number);
    if (number.empty() || !amount) return std::nullopt;
    std::string word = space == std::string::npos ? std::string() : platform::trimmingWhitespaceAndNewlines(trimmed.substr(space + 1));
    if (word.empty()) word = "操作";
    return AmountStatus{*amount, std::move(word)};
}

}  // namespace

// An empty result means there is no caption to show, which is the case for waiting and for the
// plain seen or unseen states. A status starting with "+" is handled before the caption table:
// "+200 raise" becomes "加注 +200", while one without a readable amount returns trimmed and
// untranslated.
std::string gameStatusWordLabel(std::string_view status, const std::string& locale) {
    const std::string trimmed = platform::trimmingWhitespaceAndNewlines(status);
    if (trimmed.empty() || trimmed == "等待操作" || trimmed == "未看牌" || trimmed == "已看牌") return {};
    if (trimmed == "报名") return "已报名";
    if (!trimmed.empty() && trimmed[0] == '+') {
        auto amount = amountStatus(trimmed);
        if (!amount) return trimmed;
        // These words lack the "已" of the captions below because an amount follows them: "fold" is
        // "弃牌" here but "已弃牌" when it stands alone.
        static const std::map<std::string, std::string, std::less<>> words = {
            {"call", "跟注"}, {"called", "跟注"}, {"raise", "加注"},    {"raised", "加注"},
            {"fold", "弃牌"}, {"folded", "弃牌"}, {"open", "发起比牌"}, {"showdown", "发起比牌"},
        };
        auto it = words.find(platform::lowercased(amount->word));
        return (it == words.end() ? amount->word : it->second) + " +" + groupedInteger(amount->amount, locale);
    }
    static const std::map<std::string, std::string, std::less<>> captions = {
        {"call", "跟注"},     {"called", "跟注"},      {"raise", "加注"},    {"raised", "加注"},
        {"fold", "已弃牌"},   {"folded", "已弃牌"},    {"peek", "已看牌"},   {"view_hand", "已看牌"},
        {"open", "发起比牌"}, {"showdown", "发起比牌"},
    };
    auto it = captions.find(platform::lowercased(trimmed));
    return it == captions.end() ? trimmed : it->second;
}

// Differs from gameStatusWordLabel in three ways: only the blank text and "等待操作" give an empty
// label, the word beside an amount is not translated ("+200 raise" becomes "raise +200"), and a
// "+" text without a readable amount goes on to the caption table instead of returning at once.
std::string gameActionWordLabel(std::string_view status, const std::string& locale) {
    const std::string trimmed = platform::trimmingWhitespaceAndNewlines(status);
    if (trimmed.empty() || trimmed == "等待操作") return {};
    if (auto amount = amountStatus(trimmed)) return amount->word + " +" + groupedInteger(amount->amount, locale);
    // Holds both the English words and their bare Chinese forms, so "call" and "跟注" both end as
    // "已跟注".
    static const std::map<std::string, std::string, std::less<>> captions = {
        {"check", "已过牌"},   {"checked", "已过牌"},   {"过牌", "已过牌"},     {"bet", "已下注"},
        {"下注", "已下注"},    {"call", "已跟注"},      {"called", "已跟注"},   {"跟注", "已跟注"},
        {"raise", "已加注"},   {"raised", "已加注"},    {"加注", "已加注"},     {"showhand", "已梭哈"},
        {"梭哈", "已梭哈"},    {"fold", "已弃牌"},      {"folded", "已弃牌"},   {"弃牌", "已弃牌"},
        {"view_hand", "已看暗牌"}, {"查看暗牌", "已看暗牌"},
    };
    auto it = captions.find(platform::lowercased(trimmed));
    return it == captions.end() ? trimmed : it->second;
}

// --- Avatars, cards and hands ---------------------------------------------------------------------

std::optional<platform::URL> chatAvatarURL(const JSON& object, const platform::URL& base) {
    // The order of the keys is a priority. The first key that holds a value decides the result,
    // and later keys are tried only while jsonValue finds nothing.
    for (std::string_view key : {"avatarUrl", "avatar_url", "avatar", "photoUrl"}) {
        const JSON* value = jsonValue(object, key);
        if (!value) continue;
        std::optional<std::string> text = platform::readJSONText(*value);
        // The avatar may also be an object that carries its address under "url" or, when that is
        // no text, under "src".
        if (!text && value->is_object()) {
            text = platform::readJSONText(*value, "url");
            if (!text) text = platform::readJSONText(*value, "src");
        }
        // This returns instead of continuing, so a present but unusable value, such as a list
        // under "avatarUrl", gives no avatar even if "avatar" holds a good address.
        if (!text) return std::nullopt;
        const std::string trimmed = platform::trimmingWhitespaceAndNewlines(*text);
        if (trimmed.empty()) return std::nullopt;
        return platform::URL::parse(trimmed, base);
    }
    return std::nullopt;
}

// Compares the whole word, so every word but the three tested here gets ♠. The colour fallback in
// PortalGameCard::fromJSON follows the same suits, which keeps symbol and colour in agreement.
std::string cardSuitSymbol(std::string_view suit) {
    const std::string lower = platform::lowercased(suit);
    if (lower == "heart") return "♥";
    if (lower == "diamond") return "♦";
    if (lower == "club") return "♣";
    return "♠";
}

// Rank and suit are read first because the fallbacks for id, symbol and colour are built from
// them. Suit "heart" and rank "A" at index 2 give "heart-A-2", ♥ and "red"; an empty object at
// index 0 gives "--0", ♠ and "black".
PortalGameCard PortalGameCard::fromJSON(const JSON& object, std::int64_t index) {
    PortalGameCard card;
    card.rank = jsonString(jsonValue(object, "rank"), "");
    card.suit = jsonString(jsonValue(object, "suit"), "");
    card.id = jsonString(jsonValue(object, "id"), card.suit + "-" + card.rank + "-" + std::to_string(index));
    card.symbol = jsonString(jsonValue(object, "symbol"), cardSuitSymbol(card.suit));
    // A red suit is red however the server spells it ("Heart" too), as its symbol is.
    const std::string suit = platform::lowercased(card.suit);
    const bool red = suit == "heart" || suit == "diamond";
    card.color = jsonString(jsonValue(object, "color"), red ? "red" : "black");
    // The key test separates a missing "faceUp", which means face up, from one that is present and
    // false. Reading the flag alone could not tell them apart.
    card.faceUp = jsonHasKey(object, "faceUp") ? jsonNumberFlag(jsonValue(object, "faceUp")) : true;
    return card;
}

// Prefers "cardViews" and turns to "cards" when the former is not a list of objects. The second
// test is needed because "cards" may be missing or hold something else, which gives an empty hand.
// The running index keeps generated ids distinct when the same card occurs twice.
std::vector<PortalGameCard> gameCards(const JSON& hand) {
    const JSON* list = jsonValue(hand, "cardViews");
    if (!isJSONObjectList(list)) list = jsonValue(hand, "cards");
    std::vector<PortalGameCard> cards;
    if (!isJSONObjectList(list)) return cards;
    std::int64_t index = 0;
    for (const JSON& card : *list) cards.push_back(PortalGameCard::fromJSON(card, index++));
    return cards;
}

// An explicit "cardCount" wins, so a hand can report 3 cards while its list is empty. Otherwise
// the list size counts, whatever the elements are; gameCards accepts object lists only, so the two
// can differ. A "cardViews" array decides even when it is empty, and "cards" is then not looked
// at.
std::int64_t gameCardCount(const JSON& hand) {
    std::int64_t fallback = 0;
    if (const JSON* views = jsonValue(hand, "cardViews"); views && views->is_array()) {
        fallback = static_cast<std::int64_t>(views->size());
    } else if (const JSON* cards = jsonValue(hand, "cards"); cards && cards->is_array()) {
        fallback = static_cast<std::int64_t>(cards->size());
    }
    return jsonInt64(jsonValue(hand, "cardCount"), fallback);
}

// A non-empty "totalLabel" wins over "total", whose JSON type may vary. Booleans need their own
// branch because nlohmann::json does not count them as numbers. Null, lists and objects give the
// empty text.
std::string gameTotalText(const JSON& hand) {
    if (auto label = jsonString(jsonValue(hand, "totalLabel"), ""); !label.empty()) return label;
    const JSON* total = jsonValue(hand, "total");
    if (!total) return "";
    if (total->is_string()) return total->get<std::string>();
    if (total->is_boolean()) return total->get<bool>() ? "1" : "0";
    if (total->is_number()) return platform::readJSONTextOrNumber(*total).value_or("");
    return "";
}

// An empty name counts as missing, so the search goes on to the next key and then to the nested
// "user" object. The last resort numbers seats from 1: index 0 becomes "玩家1".
std::string gamePlayerName(const JSON& player, std::int64_t index) {
    for (std::string_view key : {"displayName", "name", "nickname", "username"})
        if (auto name = jsonString(jsonValue(player, key), ""); !name.empty()) return name;
    if (auto name = jsonString(jsonValue(jsonObject(jsonValue(player, "user")), "displayName"), ""); !name.empty())
        return name;
    return "玩家" + std::to_string(index + 1);
}

// --- Seats -----------------------------------------------------------------------------------

std::string PortalGamePlayer::makeID(const JSON& object, std::int64_t index) {
    // "unknown" stays when no key yields a usable number. The index is part of the id so that
    // several unknown seats, or one member listed twice, still differ within a reply; in return
    // the id changes when the seat's position changes.
    std::string memberKey = "unknown";
    for (std::string_view key : {"userId", "telegramUserId", "accountId"}) {
        const JSON* value = jsonValue(object, key);
        if (!value) continue;
        auto number = platform::readJSONInt64(*value);
        // Zero counts as no id, so the search continues: "userId" 0 with "telegramUserId" 42 at
        // index 1 gives "player-42-1".
        if (number && *number != 0) {
            memberKey = std::to_string(*number);
            break;
        }
    }
    return "player-" + memberKey + "-" + std::to_string(index);
}

// Searches for the words anywhere in the status, so "+200 fold" counts as folded here although
// fromJSON, which compares the whole word, leaves `folded` false for it.
bool PortalGamePlayer::hasFolded() const {
    if (folded || !alive) return true;
    const std::string word = platform::lowercased(platform::trimmingWhitespaceAndNewlines(status));
    return word.find("弃牌") != std::string::npos || word.find("fold") != std::string::npos;
}

// Reads the seat in one pass. `alive` and `status` must be filled before `folded`, which is worked
// out from both at the end.
PortalGamePlayer PortalGamePlayer::fromJSON(const JSON& p, std::int64_t index, const platform::URL& avatarBase) {
    auto flag = [&](std::string_view key) { return jsonNumberFlag(jsonValue(p, key)); };
    PortalGamePlayer player;
    player.id = makeID(p, index);
    player.name = gamePlayerName(p, index);
    player.avatarURL = chatAvatarURL(p, avatarBase);
    player.source = jsonString(jsonValue(p, "source"), "");
    // The nested calls form a chain of fallbacks: "bet", "betAmount", "contribution", "streetBet",
    // then 0. The outermost key has the highest priority.
    player.bet = jsonInt64(jsonValue(p, "bet"),
                           jsonInt64(jsonValue(p, "betAmount"),
                                     jsonInt64(jsonValue(p, "contribution"), jsonInt64(jsonValue(p, "streetBet"), 0))));
    player.total = gameTotalText(p);
    player.status = jsonString(jsonValue(p, "lastAction"),
                               jsonString(jsonValue(p, "status"), jsonString(jsonValue(p, "handTypeLabel"), "")));
    player.isSelf = flag("isSelf");
    player.isCurrent = flag("isCurrent") || flag("isTurn");
    player.seen = flag("seen") || flag("holeCardViewed");
    // A missing "alive" means the seat is still in play, so the key is tested before the flag is
    // read. "handHidden" below works the same way and defaults to hidden, so cards are not taken
    // as open unless the reply says so.
    player.alive = jsonHasKey(p, "alive") ? flag("alive") : true;
    player.cards = gameCards(p);
    player.cardCount = gameCardCount(p);
    player.handHidden = jsonHasKey(p, "handHidden") ? flag("handHidden") : true;
    // Seats without an "order" are numbered from 1 by their position in the list.
    player.order = jsonInt64(jsonValue(p, "order"), index + 1);

    // Works on a copy, so player.status keeps the portal's spelling for display.
    std::string word = platform::lowercased(player.status);
    std::replace(word.begin(), word.end(), '-', '_');
    std::replace(word.begin(), word.end(), ' ', '_');
    // The English words must match as a whole, while "弃牌" may stand anywhere in the status. A seat
    // that is not alive always counts as folded.
    player.folded = flag("folded") || !player.alive || word == "fold" || word == "folded" ||
                    player.status.find("弃牌") != std::string::npos;
    return player;
}

// --- Events, emotes and table lines ----------------------------------------------------------

std::optional<PortalGameEvent> PortalGameEvent::fromJSON(const JSON& e) {
    PortalGameEvent event;
    event.id = jsonString(jsonValue(e, "id"), "");
    // The id is the only required field, and a missing, non-text or empty one drops the entry. The
    // remaining fields fall back to defaults.
    if (event.id.empty()) return std::nullopt;
    event.type = jsonString(jsonValue(e, "type"), "action");
    event.label = jsonString(jsonValue(e, "label"), "");
    event.actorName = jsonString(jsonValue(e, "actorName"), "");
    event.amount = jsonInt64(jsonValue(e, "amount"));
    // Only numbers and texts reach the decimal reader; other types keep the default 0, and so does
    // a text that is no number.
    if (const JSON* total = jsonValue(e, "total"); jsonIsNumber(total) || (total && total->is_string()))
        event.total = platform::readJSONDouble(*total).value_or(0);
    return event;
}

std::vector<PortalGameEvent> PortalGameEvent::listFromJSON(const JSON* value) {
    std::vector<PortalGameEvent> out;
    // The list holds pointers into the reply, so the reply must stay alive during the loop. The
    // resulting events own their strings and can outlive it. Entries with equal ids are all kept.
    for (const JSON* entry : jsonObjectList(value))
        if (auto event = fromJSON(*entry)) out.push_back(std::move(*event));
    return out;
}

std::optional<PortalGameEmote> PortalGameEmote::fromJSON(const JSON& m) {
    PortalGameEmote emote;
    emote.key = jsonString(jsonValue(m, "key"), "");
    // Only the key is required; icon and label have display defaults.
    if (emote.key.empty()) return std::nullopt;
    emote.icon = jsonString(jsonValue(m, "icon"), "💬");
    emote.label = jsonString(jsonValue(m, "label"), "台词");
    return emote;
}

std::vector<PortalGameEmote> PortalGameEmote::listFromJSON(const JSON* value) {
    std::vector<PortalGameEmote> out;
    for (const JSON* entry : jsonObjectList(value))
        if (auto emote = fromJSON(*entry)) out.push_back(std::move(*emote));
    return out;
}

// A line needs both an id and its text; with either one empty the entry is dropped before the
// optional fields are read. Missing sender details become "社区玩家" and "telegram".
std::optional<PortalCloudLine> PortalCloudLine::fromJSON(const JSON& k) {
    PortalCloudLine line;
    line.id = jsonString(jsonValue(k, "id"), "");
    line.line = jsonString(jsonValue(k, "line"), "");
    if (line.id.empty() || line.line.empty()) return std::nullopt;
    line.key = jsonString(jsonValue(k, "key"), "");
    line.icon = jsonString(jsonValue(k, "icon"), "💬");
    line.label = jsonString(jsonValue(k, "label"), "台词");
    line.headline = jsonString(jsonValue(k, "headline"), "");
    line.audioKey = jsonString(jsonValue(k, "audioKey"), "");
    line.senderName = jsonString(jsonValue(k, "senderName"), "社区玩家");
    line.senderSource = jsonString(jsonValue(k, "senderSource"), "telegram");
    line.sentAtMilliseconds = jsonInt64(jsonValue(k, "sentAtMs"));
    return line;
}

std::vector<PortalCloudLine> PortalCloudLine::listFromJSON(const JSON* value) {
    std::vector<PortalCloudLine> out;
    for (const JSON* entry : jsonObjectList(value))
        if (auto line = fromJSON(*entry)) out.push_back(std::move(*line));
    return out;
}

// --- Settled rounds --------------------------------------------------------------------------

std::string gameHistoryPlayerLine(const JSON& e, PortalGameKind kind, bool detailed, const std::string& locale) {
    // The parts shared by all layouts are gathered first, then one of three layouts is chosen:
    // showhand, which ignores `detailed`, then the detailed and the short line of the other games.
    const std::int64_t delta = jsonInt64(jsonValue(e, "delta"));
    // The hand text comes from "handType", then "handLabel", then "total", so games that score by
    // points fill the same slot as games with named hands.
    const std::string hand = jsonString(jsonValue(e, "handType"),
                                        jsonString(jsonValue(e, "handLabel"), jsonString(jsonValue(e, "total"), "")));
    std::string cards;
    for (const auto& card : gameCards(e)) {
        if (!cards.empty()) cards += " ";
        cards += card.rank + card.symbol;
    }
    const std::string name = jsonString(jsonValue(e, "displayName"), jsonString(jsonValue(e, "name"), "玩家"));

    // This layout always shows the cards and the hand, with placeholders when they are unknown,
    // and is the only one to read "contribution". The plus sign is added here for zero and gains,
    // so a delta of 0 reads "+0".
    if (kind == PortalGameKind::showhand) {
        return name + "：" + (cards.empty() ? "牌面未知" : cards) + "｜" + (hand.empty() ? "未识别牌型" : hand) +
               "｜累计投入 " + groupedInteger(jsonInt64(jsonValue(e, "contribution")), locale) + "｜净结算 " +
               (delta >= 0 ? "+" : "") + groupedInteger(delta, locale);
    }
    std::string handPart;
    if (!hand.empty()) handPart = detailed ? " · " + hand : " · 点数：" + hand;
    const bool isWinner = jsonNumberFlag(jsonValue(e, "isWinner"));
    // The portal's own wording wins; the winner flag supplies text only when neither key does.
    const std::string result = jsonString(jsonValue(e, "resultText"),
                                          jsonString(jsonValue(e, "result"), isWinner ? "获胜" : "已结算"));
    // The result text can earn the trophy without the flag, for example when it contains "获胜" but
    // "isWinner" is missing. Short lines never carry one.
    const bool trophy = detailed && (isWinner || result.find("获胜") != std::string::npos);
    const std::string cardsPart = cards.empty() ? "" : " · 牌面：" + cards;
    const std::string deltaText = signedAmountText(delta, locale);
    // The detailed line puts the result right after the name, before hand and cards; the short
    // line puts it after them, next to the amount.
    if (detailed)
        return (trophy ? "🏆 " : "") + name + " · " + result + handPart + cardsPart + " · " + deltaText + " 银元";
    return name + handPart + cardsPart + " · " + result + " · " + deltaText + " 银元";
}

// Handles two shapes of history entry. One with a "players" key is detailed, and the member's part
// is judged by the "isSelf" flags in the list. One without it takes its lines from the
// settlement's "results", and the member's part is judged by "self" or "selfDelta". Details,
// summary and `participated` all build on that split.
PortalGameHistoryEntry PortalGameHistoryEntry::fromJSON(const JSON& h, std::int64_t index, PortalGameKind kind,
                                                        const std::string& locale) {
    const std::int64_t roundID = jsonInt64(jsonValue(h, "roundId"), 0);
    const JSON& settlement = jsonObject(jsonValue(h, "settlement"));
    const JSON* selfObject = jsonObjectOrNull(jsonValue(settlement, "self"));
    const std::string winner = jsonString(jsonValue(h, "winner"), jsonString(jsonValue(h, "dealer"), "本局结算"));
    // "selfDelta" on the entry wins over the settlement's own "self" delta; without either the
    // value is 0.
    const std::int64_t delta =
        jsonInt64(jsonValue(h, "selfDelta"), selfObject ? jsonInt64(jsonValue(*selfObject, "delta"), 0) : 0);
    const std::string deltaText = signedAmountText(delta, locale);
    // Decided by the presence of the key, not by its content, so an unusable "players" still makes
    // the entry detailed even though its lines then come from "results".
    const bool detailed = jsonHasKey(h, "players");
    const JSON* list = jsonValue(h, "players");
    if (!isJSONObjectList(list)) list = jsonValue(settlement, "results");
    const std::vector<const JSON*> players = jsonObjectList(list);
    const bool participatedInList = std::any_of(players.begin(), players.end(), [](const JSON* entry) {
        return jsonNumberFlag(jsonValue(*entry, "isSelf"));
    });
    // Needed because a delta of 0 may mean either an even result or no data about the member at
    // all.
    const bool selfCarried = selfObject != nullptr || jsonHasKey(h, "selfDelta");

    const std::int64_t pot = jsonInt64(jsonValue(h, "pot"));
    const std::int64_t winnerReturn = jsonInt64(jsonValue(h, "winnerReturn"));
    std::int64_t rakeFallback = 0;
    const std::int64_t commission = jsonInt64(jsonValue(h, "commission"), 0);
    const std::int64_t treasury = jsonInt64(jsonValue(h, "treasury"), 0);
    // Signed overflow is undefined in C++, so the sum is checked. It can overflow only when both
    // parts have the same sign, so the sign of the commission alone tells which limit to use.
    // Normally 30 and 20 give 50, used only when "rake" itself is missing.
    if (__builtin_add_overflow(commission, treasury, &rakeFallback))  // outside what the portal sends
        rakeFallback = commission > 0 ? INT64_MAX : INT64_MIN;
    const std::int64_t rake = jsonInt64(jsonValue(h, "rake"), rakeFallback);

    PortalGameHistoryEntry entry;
    if (roundID > 0) entry.details.push_back("牌局编号：#" + std::to_string(roundID));
    entry.details.push_back("🏆 赢家：" + winner);
    entry.details.push_back("奖池：" + groupedInteger(pot, locale) + " 银元");
    entry.details.push_back("赢家返还：" + groupedInteger(winnerReturn, locale) + " 银元");
    entry.details.push_back("抽水：" + groupedInteger(rake, locale) + " 银元");
    // A detailed entry always states the member's part, if only to say they did not play. The
    // short shape adds the line only when the reply carries data about the member.
    if (detailed) {
        entry.details.push_back(participatedInList ? "我的结算：" + deltaText + " 银元" : "我的结算：未参与本局");
    } else if (selfCarried) {
        entry.details.push_back("我的结算：" + deltaText + " 银元");
    }
    if (!players.empty()) {
        entry.details.push_back(detailed ? "玩家明细" : "玩家点数");
        for (const JSON* player : players) entry.details.push_back(gameHistoryPlayerLine(*player, kind, detailed, locale));
    }

    // Rounds without a positive number use their list position instead: round 812 gives
    // "history-812", a missing number at index 3 gives "history-3".
    entry.id = "history-" + std::to_string(roundID >= 1 ? roundID : index);
    if (kind == PortalGameKind::zhajinhua) {
        entry.title = "炸金花 #" + std::to_string(roundID) + " · 🏆 " + winner;
    } else {
        entry.title = "#" + std::to_string(roundID) + " · " + winner;
    }
    // The player list outranks "selfDelta": a detailed round that does not mark the member is
    // summed up as watched even if a delta was sent.
    if (detailed && !participatedInList) {
        entry.summary = "观战结算";
    } else if (selfCarried) {
        entry.summary = "我的结算 " + deltaText;
    } else {
        entry.summary = "观战结算";
    }
    entry.participated = detailed ? participatedInList : selfCarried;
    return entry;
}

// --- Tables, actions, automation -------------------------------------------------------------

PortalGameTable PortalGameTable::fromJSON(const JSON& t) {
    PortalGameTable table;
    table.roundID = jsonInt64(jsonValue(t, "roundId"), 0);
    // Either key goes through gamePhaseLabel, so a raw word in "phaseLabel" is translated as well.
    // When both are empty the table reads "报名中".
    std::string phaseWord = jsonString(jsonValue(t, "phaseLabel"), "");
    if (phaseWord.empty()) phaseWord = jsonString(jsonValue(t, "phase"), "");
    table.phase = gamePhaseLabel(phaseWord, "报名中");
    table.ante = jsonInt64(jsonValue(t, "ante"), 0);
    table.players = jsonInt64(jsonValue(t, "playerCount"), 0);
    table.maxPlayers = jsonInt64(jsonValue(t, "maxPlayers"), 6);
    table.pot = jsonInt64(jsonValue(t, "pot"), 0);
    // The order sets the priority when several flags are true: joining comes first, then being
    // seated, then watching. With "joined" and "canSpectate" both set, the action is "joined".
    if (jsonNumberFlag(jsonValue(t, "canJoin"))) {
        table.action = "join";
    } else if (jsonNumberFlag(jsonValue(t, "joined"))) {
        table.action = "joined";
    } else if (jsonNumberFlag(jsonValue(t, "canSpectate"))) {
        table.action = "spectate";
    } else {
        table.action = "select";
    }
    table.selected = jsonNumberFlag(jsonValue(t, "selected"));
    return table;
}

std::optional<PortalGameAction> PortalGameAction::fromMeta(const JSON& meta) {
    PortalGameAction action;
    action.key = jsonString(jsonValue(meta, "key"), "");
    // The key is lower-cased only for this comparison. The stored key keeps its spelling, since it
    // is the word sent back to the portal.
    if (action.key.empty() || platform::lowercased(action.key) == "status") return std::nullopt;
    // Without a label the key is translated, so "fold" reads "弃牌"; a key the table does not know
    // appears on the button as it is.
    action.label = jsonString(jsonValue(meta, "label"), gameActionLabel(action.key));
    action.amount = jsonInt64(jsonValue(meta, "amount"), 0);
    action.destructive = jsonNumberFlag(jsonValue(meta, "destructive"));
    action.requiresConfirmation = jsonNumberFlag(jsonValue(meta, "confirm"));
    return action;
}

PortalGameAutoSignup PortalGameAutoSignup::fromJSON(const JSON& a, const JSON& limits) {
    PortalGameAutoSignup signup;
    signup.enabled = jsonNumberFlag(jsonValue(a, "enabled"));
    // The inner calls supply the fallback of the outer ones: with no "minAmount" in the sign-up
    // object and "minAnte" 200 in the limits, the result is 200. The maximum below follows the
    // same pattern.
    signup.minAmount = jsonInt64(jsonValue(a, "minAmount"),
                                 jsonInt64(jsonValue(limits, "minAnte"), jsonInt64(jsonValue(limits, "minAmount"), 100)));
    signup.maxAmount = jsonInt64(jsonValue(a, "maxAmount"), jsonInt64(jsonValue(limits, "maxAnte"),
                                                                      jsonInt64(jsonValue(limits, "maxAmount"), 10000)));
    signup.remainingRounds = jsonInt64(jsonValue(a, "remainingRounds"), 0);
    signup.maxRounds = jsonInt64(jsonValue(a, "maxRounds"), 100);
    signup.lastError = jsonString(jsonValue(a, "lastError"), "");
    return signup;
}

PortalGameAutoStart PortalGameAutoStart::fromJSON(const JSON* autoStart) {
    // A null pointer becomes an empty object here, so the reads below need no null checks and give
    // the defaults: off, amount 100, no rounds left.
    const JSON& t = jsonObject(autoStart);
    PortalGameAutoStart start;
    start.enabled = jsonNumberFlag(jsonValue(t, "enabled"));
    start.amount = jsonInt64(jsonValue(t, "amount"), 100);
    start.remainingRounds = jsonInt64(jsonValue(t, "remainingRounds"), 0);
    start.maxRounds = jsonInt64(jsonValue(t, "maxRounds"), 100);
    start.runningRoundID = jsonInt64(jsonValue(t, "runningRoundId"), 0);
    // Only a text replaces the empty default; a null or any other type counts as no error.
    if (const JSON* error = jsonValue(t, "lastError"); error && error->is_string()) start.lastError = error->get<std::string>();
    return start;
}

}  // namespace varnu
