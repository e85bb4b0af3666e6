// The chat records: their tolerant readers of portal replies, their coded forms, the room and
// sign-up rules and the merge rule of the shared timeline.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "Platform/Foundation/JSONReaders.h"
#include "Platform/Foundation/Regex.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/model/chat/PortalChatSendResult.h"
#include "VarnuIOS/model/chat/PortalChatSnapshot.h"
#include "VarnuIOS/model/portal/ChatAvatarURL.h"
#include "VarnuIOS/model/portal/PortalJSONReaders.h"

namespace varnu {

using platform::JSON;

namespace {

constexpr std::string_view defaultNickname = "社区用户";

// ---- tolerant reading -------------------------------------------------------------------------

// A present JSON string, even an empty one.
std::optional<std::string> presentString(const JSON& object, std::string_view key) {
    const JSON* value = jsonValue(object, key);
    if (value && value->is_string()) return value->get<std::string>();
    return std::nullopt;
}

// The reply's isSelf: a JSON boolean, or the number 0 or 1; absent otherwise.
std::optional<bool> replyFlag(const JSON* value) {
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) {
        // Read as a double so that 1 and 1.0 count alike. Any other number, such as 2, falls
        // through to none.
        const double number = value->get<double>();
        if (number == 0) return false;
        if (number == 1) return true;
    }
    return std::nullopt;
}

// A JSON number (never a boolean) whose value is a whole number within 64 bits.
std::optional<std::int64_t> wholeNumber(const JSON* value) {
    if (!value || value->is_boolean() || !value->is_number()) return std::nullopt;
    if (value->is_number_integer()) {
        // The JSON library keeps large positive integers as unsigned and converts them without a
        // range check, so 9223372036854775808 would come back negative.
        if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return value->get<std::int64_t>();
    }
    const double number = value->get<double>();
    // 5.0 is accepted as 5, while 5.5 is refused rather than rounded.
    if (!std::isfinite(number) || number != std::trunc(number)) return std::nullopt;
    // The bounds are the doubles for -2^63 and 2^63. The lower one fits an int64 and is allowed;
    // the upper one is one too many, and casting it would be undefined.
    if (number < -9.2233720368547758e18 || number >= 9.2233720368547758e18) return std::nullopt;
    return static_cast<std::int64_t>(number);
}

// The integer rule of the notice readers: a whole JSON number or a strict decimal text.
std::optional<std::int64_t> noticeInteger(const JSON* value) {
    if (!value) return std::nullopt;
    // Portal notices may carry a number as text, so "42" and 42 read alike here. The lottery and
    // sign-up readers call wholeNumber directly and refuse the text form.
    if (value->is_string()) return platform::parseStrictDecimalInt64(value->get_ref<const std::string&>());
    return wholeNumber(value);
}

// ---- coded form -------------------------------------------------------------------------------

[[noreturn]] void decodingFailure(std::string_view key, std::string_view what) {
    // The exception type is part of the contract: PortalChatMessage::decoded catches
    // std::invalid_argument to drop a malformed notice, and another type would pass through it and
    // lose the whole message.
    throw std::invalid_argument("chat record: " + std::string(key) + " " + std::string(what));
}

// Null counts as missing. The result refers into the given object, so it must not outlive that
// object.
const JSON& required(const JSON& object, std::string_view key) {
    if (!object.is_object()) decodingFailure(key, "is in no object");
    const JSON* value = jsonValue(object, key);
    if (!value || value->is_null()) decodingFailure(key, "is missing");
    return *value;
}

// An optional key: none when missing or null.
const JSON* optionalKey(const JSON& object, std::string_view key) {
    const JSON* value = jsonValue(object, key);
    return value && !value->is_null() ? value : nullptr;
}

std::int64_t codedInt64(const JSON& value, std::string_view key) {
    // Shares the number rule of the portal readers, so a stored 5.0 still decodes as 5. No return
    // is needed after the failure call, which is marked noreturn.
    if (auto number = wholeNumber(&value)) return *number;
    decodingFailure(key, "is no 64-bit integer");
}

std::string codedString(const JSON& value, std::string_view key) {
    if (!value.is_string()) decodingFailure(key, "is no text");
    return value.get<std::string>();
}

// Stricter than replyFlag: the stored form is written with real booleans, so 0 and 1 are refused
// here.
bool codedBool(const JSON& value, std::string_view key) {
    if (!value.is_boolean()) decodingFailure(key, "is no Boolean");
    return value.get<bool>();
}

platform::URL codedURL(const JSON& value, std::string_view key) {
    auto url = platform::URL::parse(codedString(value, key));
    if (!url) decodingFailure(key, "is no URL");
    return *url;
}

}  // namespace

// ---- sign-up notice -----------------------------------------------------------------------------

std::string_view rawValue(ChatGameSignup::Kind kind) {
    // These names are read from the portal and written to the stored form, so changing one makes
    // stored notices with the old name undecodable. Having no default lets the compiler warn about
    // a kind that was added but not named.
    switch (kind) {
        case ChatGameSignup::Kind::zhajinhua: return "zhajinhua";
        case ChatGameSignup::Kind::showhand: return "showhand";
        case ChatGameSignup::Kind::tenhalf: return "tenhalf";
        case ChatGameSignup::Kind::texas: return "texas";
        case ChatGameSignup::Kind::horse: return "horse";
    }
    return "zhajinhua";
}

std::optional<ChatGameSignup::Kind> chatGameSignupKindFromRawValue(std::string_view text) {
    // Searches through rawValue, so both directions share one set of names. A new kind must be
    // added to this list as well, or its name reads as none.
    for (auto kind : {ChatGameSignup::Kind::zhajinhua, ChatGameSignup::Kind::showhand, ChatGameSignup::Kind::tenhalf,
                      ChatGameSignup::Kind::texas, ChatGameSignup::Kind::horse}) {
        if (rawValue(kind) == text) return kind;
    }
    return std::nullopt;
}

// The same titles stand in the sentence pattern of isGameSignupNotice; a title changed in one
// place must be changed in the other.
std::string_view title(ChatGameSignup::Kind kind) {
    switch (kind) {
        case ChatGameSignup::Kind::zhajinhua: return "炸金花";
        case ChatGameSignup::Kind::showhand: return "梭哈";
        case ChatGameSignup::Kind::tenhalf: return "十点半";
        case ChatGameSignup::Kind::texas: return "德州扑克";
        case ChatGameSignup::Kind::horse: return "玩家养马赛";
    }
    return "";
}

std::string_view amountLabel(ChatGameSignup::Kind kind) {
    switch (kind) {
        case ChatGameSignup::Kind::texas: return "买入";
        case ChatGameSignup::Kind::horse: return "报名额";
        // Covers zhajinhua, showhand and tenhalf. A kind added later would also land here, without
        // a compiler warning. The labels appear in the pattern of isGameSignupNotice too.
        default: return "底注";
    }
}

// Zero and negative numbers become none, so a caller needs one test for both "absent" and
// "unusable".
std::optional<std::int64_t> positiveJSONInt64(const JSON* value) {
    auto number = wholeNumber(value);
    if (!number || *number <= 0) return std::nullopt;
    return number;
}

// Takes the whole message and not just its "gameSignup" value, because kind, room type and the
// assistant flag must all fit before the payload counts. A failed test gives none and leaves the
// rest of the message to its own reader.
std::optional<ChatGameSignup> ChatGameSignup::fromMessageJSON(const JSON& message) {
    if (presentString(message, "kind") != "game_signup_notice") return std::nullopt;
    if (presentString(message, "roomType") != "lobby") return std::nullopt;
    const JSON* assistant = jsonValue(message, "isAssistant");
    // Has to be the JSON boolean true; a number 1 is refused.
    if (!assistant || !assistant->is_boolean() || !assistant->get<bool>()) return std::nullopt;
    const JSON* signup = jsonObjectOrNull(jsonValue(message, "gameSignup"));
    if (!signup) return std::nullopt;
    auto kindText = presentString(*signup, "gameKind");
    auto kind = kindText ? chatGameSignupKindFromRawValue(*kindText) : std::nullopt;
    if (!kind) return std::nullopt;
    auto round = positiveJSONInt64(jsonValue(*signup, "roundId"));
    if (!round) return std::nullopt;
    auto deadline = positiveJSONInt64(jsonValue(*signup, "deadlineAtMs"));
    if (!deadline) return std::nullopt;
    ChatGameSignup notice;
    notice.gameKind = *kind;
    notice.roundId = *round;
    notice.deadlineAtMs = *deadline;
    // The one field that may fail alone: a missing, zero or malformed amount leaves it empty and
    // the notice still stands.
    notice.amount = positiveJSONInt64(jsonValue(*signup, "amount"));
    return notice;
}

JSON ChatGameSignup::encoded() const {
    JSON object = {{"gameKind", std::string(rawValue(gameKind))}, {"roundId", roundId}, {"deadlineAtMs", deadlineAtMs}};
    if (amount) object["amount"] = *amount;
    return object;
}

// Throws for an unknown game or a field that is missing or of the wrong type;
// PortalChatMessage::decoded then drops the notice. Unlike fromMessageJSON, it sees no surrounding
// message and does not test kind, room or sender.
ChatGameSignup ChatGameSignup::decoded(const JSON& object) {
    ChatGameSignup notice;
    auto kind = chatGameSignupKindFromRawValue(codedString(required(object, "gameKind"), "gameKind"));
    if (!kind) decodingFailure("gameKind", "names no game");
    notice.gameKind = *kind;
    notice.roundId = codedInt64(required(object, "roundId"), "roundId");
    notice.deadlineAtMs = codedInt64(required(object, "deadlineAtMs"), "deadlineAtMs");
    if (const JSON* amount = optionalKey(object, "amount")) notice.amount = codedInt64(*amount, "amount");
    return notice;
}

// ---- lottery and torrent notices ----------------------------------------------------------------

std::optional<ChatLotteryNotice> ChatLotteryNotice::fromPayload(const JSON* value) {
    if (!value || !value->is_object()) return std::nullopt;
    // A number is required here; an id sent as text gives no notice.
    auto id = wholeNumber(jsonValue(*value, "id"));
    if (!id || *id < 1) return std::nullopt;
    ChatLotteryNotice notice;
    notice.id = *id;
    // A poster of another type is ignored here, whereas decoded() throws on it.
    notice.posterUrl = presentString(*value, "posterUrl");
    return notice;
}

JSON ChatLotteryNotice::encoded() const {
    JSON object = {{"id", id}};
    if (posterUrl) object["posterUrl"] = *posterUrl;
    return object;
}

ChatLotteryNotice ChatLotteryNotice::decoded(const JSON& object) {
    ChatLotteryNotice notice;
    notice.id = codedInt64(required(object, "id"), "id");
    if (const JSON* poster = optionalKey(object, "posterUrl")) notice.posterUrl = codedString(*poster, "posterUrl");
    return notice;
}

namespace {

// Cap for each text of a torrent notice, counted in graphemes, so a cut does not split a character
// made of several code points.
constexpr std::size_t noticeTextLimit = 4096;

// Field lists for the torrent notice. X is applied to each name, which serves both as the member
// and, through #field, as the JSON key, so reading, writing and decoding can't drift apart. A name
// added here is also required by decoded(), so notices stored without it are dropped when their
// message is decoded.
#define VARNU_TORRENT_TEXTS(X)                                                                                         \
    X(eventId) X(site) X(title) X(description) X(category) X(quality) X(sizeText) X(publishedText) X(posterUrl)     \
    X(detailUrl) X(promotionText) X(promotionType)
#define VARNU_TORRENT_NUMBERS(X) X(torrentId) X(pinnedLevel) X(promotionEndsAtMs) X(promotionCheckedAtMs) X(revision)

}  // namespace

std::optional<PortalTorrentNotice> PortalTorrentNotice::fromPayload(const JSON* value) {
    if (!value || !value->is_object()) return std::nullopt;
    // Tested before the other fields are read: without a positive id there is no notice, and the
    // texts need not be copied and cut.
    auto id = noticeInteger(jsonValue(*value, "torrentId"));
    if (!id || *id <= 0) return std::nullopt;
    PortalTorrentNotice notice;
    // A missing or wrongly typed text becomes empty and doesn't reject the notice; isOwnSite()
    // decides below whether the required ones are usable.
    auto text = [&](const char* key) {
        auto found = presentString(*value, key);
        return found ? platform::prefixGraphemes(*found, noticeTextLimit) : std::string();
    };
    // An unreadable number becomes 0, which promotionSummary takes as "no end time known" when it
    // is the promotion's end.
    auto number = [&](const char* key) { return noticeInteger(jsonValue(*value, key)).value_or(0); };
#define VARNU_READ_TEXT(field) notice.field = text(#field);
#define VARNU_READ_NUMBER(field) notice.field = number(#field);
    // Expands to one assignment per listed name, such as notice.site = text("site"). The macros
    // rely on the lambdas text and number and on the local notice, so renaming one of these breaks
    // them.
    VARNU_TORRENT_TEXTS(VARNU_READ_TEXT)
    VARNU_TORRENT_NUMBERS(VARNU_READ_NUMBER)
#undef VARNU_READ_TEXT
#undef VARNU_READ_NUMBER
    if (!notice.isOwnSite()) return std::nullopt;
    return notice;
}

bool PortalTorrentNotice::isOwnSite() const {
    // The site name is compared without regard to case, and a title of nothing but spaces or line
    // breaks counts as missing. fromPayload refuses a notice that fails this; decoded() does not
    // ask.
    return torrentId >= 1 && platform::lowercased(site) == "varnu" && !platform::trimmingWhitespaceAndNewlines(title).empty();
}

platform::URL PortalTorrentNotice::siteDetailURL(const platform::URL& siteRoot) const {
    std::string root = siteRoot.absoluteString();
    // The empty test must come first, as back() on an empty string is undefined. The added slash
    // keeps the root's last path part: "/app" leads to "/app/details.php?id=7&hit=1".
    if (root.empty() || root.back() != '/') root += '/';
    const std::string text = root + "details.php?id=" + std::to_string(torrentId) + "&hit=1";
    auto url = platform::URL::parse(text);
    // Should the joined text not parse, the caller still gets a usable page: the site root.
    return url ? *url : siteRoot;
}

std::string PortalTorrentNotice::promotionSummary(double nowSeconds) const {
    // Without an end time no countdown is possible, so the text noted at discovery is quoted, or a
    // general sentence stands in when that is empty too.
    if (promotionEndsAtMs < 1) {
        return promotionText.empty() ? std::string("促销状态以站点为准")
                                     : "发现时：" + promotionText + "（以站点为准）";
    }
    // nowSeconds must be in seconds and count from the same origin as promotionEndsAtMs, which is
    // in milliseconds.
    const double remaining = static_cast<double>(promotionEndsAtMs) / 1000.0 - nowSeconds;
    // Written as a negation so that a NaN also ends here and does not reach the cast below.
    if (!(remaining > 0)) return "发现时的促销已到期，以站点为准";
    // Rounded up, so a running promotion shows at least one minute: 1 second left gives 0时1分, and
    // 5401 seconds give 91 minutes, shown as 1时31分.
    const auto minutes = static_cast<std::int64_t>(std::ceil(remaining / 60.0));
    const std::string label = promotionType == "free" ? "免费" : "促销";
    return label + " · 剩余 " + std::to_string(minutes / 60) + "时" + std::to_string(minutes % 60) + "分（以站点为准）";
}

JSON PortalTorrentNotice::encoded() const {
    JSON object = JSON::object();
// Writes empty texts and zeros as well, because decoded() requires every listed key.
#define VARNU_WRITE(field) object[#field] = field;
    VARNU_TORRENT_TEXTS(VARNU_WRITE)
    VARNU_TORRENT_NUMBERS(VARNU_WRITE)
#undef VARNU_WRITE
    return object;
}

PortalTorrentNotice PortalTorrentNotice::decoded(const JSON& object) {
    PortalTorrentNotice notice;
// One missing or wrongly typed field fails the whole notice; there are no defaults as in
// fromPayload.
#define VARNU_DECODE_TEXT(field) notice.field = codedString(required(object, #field), #field);
#define VARNU_DECODE_NUMBER(field) notice.field = codedInt64(required(object, #field), #field);
    VARNU_TORRENT_TEXTS(VARNU_DECODE_TEXT)
    VARNU_TORRENT_NUMBERS(VARNU_DECODE_NUMBER)
#undef VARNU_DECODE_TEXT
#undef VARNU_DECODE_NUMBER
    return notice;
}

#undef VARNU_TORRENT_TEXTS
#undef VARNU_TORRENT_NUMBERS

// ---- rooms ------------------------------------------------------------------------------------------

std::string PortalGameChatRoom::gameKindName() const {
    // gameRoom() describes a texas room as zhajinhua plus this override, so without the test texas
    // rooms would take the name and key of zhajinhua rooms. Any other override text is ignored.
    if (gameKindOverride && *gameKindOverride == "texas") return "texas";
    return std::string(rawValue(kind));
}

std::string PortalGameChatRoom::key() const {
    // Round 12 of texas gives "texas:12"; a round below 1 gives "texas:hub", so such rounds of one
    // game share a key.
    return gameKindName() + ":" + (roundID >= 1 ? std::to_string(roundID) : std::string("hub"));
}

// ---- reply and message ------------------------------------------------------------------------------

PortalChatReply PortalChatReply::fromJSON(const JSON& object, const platform::URL& base) {
    PortalChatReply reply;
    reply.id = jsonInt64(jsonValue(object, "id"));
    reply.nickname = jsonString(jsonValue(object, "nickname"), defaultNickname);
    reply.avatarURL = chatAvatarURL(object, base);
    reply.text = jsonString(jsonValue(object, "text"), "");
    // Kept optional: a reply that doesn't say whose message is quoted stays distinct from one that
    // says it is someone else's.
    reply.isSelf = replyFlag(jsonValue(object, "isSelf"));
    return reply;
}

PortalChatMessage PortalChatMessage::fromJSON(const JSON& object, const platform::URL& base) {
    // Reads the portal's spelling ("createdAtMs", "roundId"), whereas encoded() and decoded() use
    // "createdAtMilliseconds" and "roundID". The two forms are not interchangeable: decoded()
    // throws on a portal reply because its required keys are missing.
    PortalChatMessage message;
    message.id = jsonInt64(jsonValue(object, "id"));
    message.nickname = jsonString(jsonValue(object, "nickname"), defaultNickname);
    message.avatarURL = chatAvatarURL(object, base);
    message.text = jsonString(jsonValue(object, "text"), "");
    message.createdAtMilliseconds = jsonInt64(jsonValue(object, "createdAtMs"));
    message.isSelf = jsonNumberFlag(jsonValue(object, "isSelf"));
    // Quoting goes one level deep, since the reply reader looks for no "replyTo" of its own.
    // Avatars of both are resolved against the same base.
    if (const JSON* reply = jsonObjectOrNull(jsonValue(object, "replyTo"))) message.replyTo = PortalChatReply::fromJSON(*reply, base);
    message.roomType = jsonString(jsonValue(object, "roomType"), "lobby");
    message.gameKind = jsonString(jsonValue(object, "gameKind"), "");
    message.roundID = jsonInt64(jsonValue(object, "roundId"));
    message.isAssistant = jsonNumberFlag(jsonValue(object, "isAssistant"));
    message.source = jsonString(jsonValue(object, "source"), "app");
    message.kind = jsonString(jsonValue(object, "kind"), "text");
    // The torrent is judged by its payload alone, whatever the message's kind, while the sign-up
    // reader checks the kind itself.
    message.torrent = PortalTorrentNotice::fromPayload(jsonValue(object, "torrent"));
    message.gameSignup = ChatGameSignup::fromMessageJSON(object);
    // The lottery reader sees just the payload, so the kind has to be tested here.
    if (presentString(object, "kind") == "lottery_notice") message.lottery = ChatLotteryNotice::fromPayload(jsonValue(object, "lottery"));
    // An empty key is kept as present; ChatMessageGrouping::continues treats it as no sender.
    message.senderKey = presentString(object, "senderKey");
    message.telegramUsername = presentString(object, "telegramUsername");
    message.telegramFirstName = presentString(object, "telegramFirstName");
    return message;
}

JSON PortalChatMessage::encoded() const {
    // The keys in this list are written every time; the optional ones below are left out when
    // empty, which decoded() reads back as none.
    JSON object = {{"id", id},
                   {"nickname", nickname},
                   {"text", text},
                   {"createdAtMilliseconds", createdAtMilliseconds},
                   {"isSelf", isSelf},
                   {"roomType", roomType},
                   {"gameKind", gameKind},
                   {"roundID", roundID},
                   {"isAssistant", isAssistant},
                   {"source", source},
                   {"kind", kind}};
    if (avatarURL) object["avatarURL"] = avatarURL->absoluteString();
    if (replyTo) {
        // Must match the nested reads in decoded(): id, nickname and text are required there, so
        // they are written even when empty or zero.
        JSON reply = {{"id", replyTo->id}, {"nickname", replyTo->nickname}, {"text", replyTo->text}};
        if (replyTo->avatarURL) reply["avatarURL"] = replyTo->avatarURL->absoluteString();
        if (replyTo->isSelf) reply["isSelf"] = *replyTo->isSelf;
        object["replyTo"] = std::move(reply);
    }
    if (torrent) object["torrent"] = torrent->encoded();
    if (gameSignup) object["gameSignup"] = gameSignup->encoded();
    if (lottery) object["lottery"] = lottery->encoded();
    if (senderKey) object["senderKey"] = *senderKey;
    if (telegramUsername) object["telegramUsername"] = *telegramUsername;
    if (telegramFirstName) object["telegramFirstName"] = *telegramFirstName;
    return object;
}

// Two levels of strictness: a bad plain field throws and the message is lost, while a bad torrent,
// sign-up or lottery notice is dropped and the message survives.
PortalChatMessage PortalChatMessage::decoded(const JSON& object) {
    PortalChatMessage message;
    message.id = codedInt64(required(object, "id"), "id");
    message.nickname = codedString(required(object, "nickname"), "nickname");
    if (const JSON* avatar = optionalKey(object, "avatarURL")) message.avatarURL = codedURL(*avatar, "avatarURL");
    message.text = codedString(required(object, "text"), "text");
    message.createdAtMilliseconds = codedInt64(required(object, "createdAtMilliseconds"), "createdAtMilliseconds");
    message.isSelf = codedBool(required(object, "isSelf"), "isSelf");
    if (const JSON* reply = optionalKey(object, "replyTo")) {
        // Tested here so that the error names "replyTo" and not the first key looked up inside it.
        if (!reply->is_object()) decodingFailure("replyTo", "is no object");
        PortalChatReply quoted;
        quoted.id = codedInt64(required(*reply, "id"), "replyTo.id");
        quoted.nickname = codedString(required(*reply, "nickname"), "replyTo.nickname");
        if (const JSON* avatar = optionalKey(*reply, "avatarURL")) quoted.avatarURL = codedURL(*avatar, "replyTo.avatarURL");
        quoted.text = codedString(required(*reply, "text"), "replyTo.text");
        if (const JSON* self = optionalKey(*reply, "isSelf")) quoted.isSelf = codedBool(*self, "replyTo.isSelf");
        message.replyTo = std::move(quoted);
    }
    message.roomType = codedString(required(object, "roomType"), "roomType");
    message.gameKind = codedString(required(object, "gameKind"), "gameKind");
    message.roundID = codedInt64(required(object, "roundID"), "roundID");
    // These three may be missing from a stored message, in which case the record keeps the values
    // it was constructed with. A present value of the wrong type still throws.
    if (const JSON* value = optionalKey(object, "isAssistant")) message.isAssistant = codedBool(*value, "isAssistant");
    if (const JSON* value = optionalKey(object, "source")) message.source = codedString(*value, "source");
    if (const JSON* value = optionalKey(object, "kind")) message.kind = codedString(*value, "kind");
    if (const JSON* value = optionalKey(object, "torrent")) {
        try {
            message.torrent = PortalTorrentNotice::decoded(*value);
        } catch (const std::invalid_argument&) {
            message.torrent.reset();  // a malformed notice is dropped; the message still decodes
        }
    }
    // The sign-up the coded form writes is read back (a malformed one is dropped like the notices
    // below): a stored timeline keeps its sign-up cards.
    if (const JSON* value = optionalKey(object, "gameSignup")) {
        try {
            message.gameSignup = ChatGameSignup::decoded(*value);
        } catch (const std::invalid_argument&) {
            message.gameSignup.reset();
        }
    }
    if (const JSON* value = optionalKey(object, "lottery")) {
        try {
            message.lottery = ChatLotteryNotice::decoded(*value);
        } catch (const std::invalid_argument&) {
            message.lottery.reset();
        }
    }
    // No catch around these: a sender key or Telegram name that is not text fails the whole
    // message.
    if (const JSON* value = optionalKey(object, "senderKey")) message.senderKey = codedString(*value, "senderKey");
    if (const JSON* value = optionalKey(object, "telegramUsername")) message.telegramUsername = codedString(*value, "telegramUsername");
    if (const JSON* value = optionalKey(object, "telegramFirstName")) message.telegramFirstName = codedString(*value, "telegramFirstName");
    return message;
}

std::optional<PortalGameChatRoom> PortalChatMessage::gameRoom() const {
    // The room type is compared without regard to case, but the game names below must match
    // exactly.
    if (platform::lowercased(roomType) != "game") return std::nullopt;
    // Texas is expressed as zhajinhua plus an override, which gameKindName() turns back into
    // "texas"; code that looks at the room's kind alone would take it for zhajinhua.
    if (gameKind == "texas") return PortalGameChatRoom{PortalGameKind::zhajinhua, roundID, std::string("texas")};
    if (auto kind = portalGameKindFromRawValue(gameKind)) return PortalGameChatRoom{*kind, roundID, std::nullopt};
    return std::nullopt;
}

bool PortalChatMessage::isGameSignupNotice() const {
    if (!isAssistant || roomType != "lobby") return false;
    // Either sign is enough: a message of this kind whose payload was malformed and dropped is
    // still a notice, and so is one that carries a sign-up under another kind.
    if (kind == "game_signup_notice" || gameSignup) return true;
    if (kind != "text") return false;
    // Recognises a notice sent as plain text, such as "梭哈 #12 开放报名，底注 1,000 银元。前往游戏频道报名。"; the
    // amount part may be absent. The anchors demand the whole text, so a message that merely
    // quotes the sentence doesn't match. Being static, the pattern is compiled once.
    static const platform::Regex sentence(
        "^(炸金花|梭哈|十点半|德州扑克|玩家养马赛) #[0-9]+ 开放报名(，(底注|买入|报名额) [0-9,]+ 银元)?。前往游戏频道报名。$");
    return sentence.hasMatch(text);
}

// Returns a new list in the same order in either case; the caller's list is untouched.
std::vector<PortalChatMessage> filterGameNotices(const std::vector<PortalChatMessage>& messages, bool showsGameNotices) {
    if (showsGameNotices) return messages;
    std::vector<PortalChatMessage> kept;
    kept.reserve(messages.size());
    for (const auto& message : messages) {
        if (!message.isGameSignupNotice()) kept.push_back(message);
    }
    return kept;
}

// ---- snapshot ---------------------------------------------------------------------------------------

PortalChatSnapshot PortalChatSnapshot::fromJSON(const JSON& reply, const platform::URL& base) {
    const JSON& chat = jsonObject(jsonValue(reply, "chat"));
    PortalChatSnapshot snapshot;
    const JSON* messages = jsonValue(chat, "messages");
    // A list that fails this test leaves the snapshot without messages, but the nickname, last id
    // and flags below are still read.
    if (isJSONObjectList(messages)) {
        snapshot.messages.reserve(messages->size());
        for (const JSON& object : *messages) snapshot.messages.push_back(PortalChatMessage::fromJSON(object, base));
    }
    snapshot.selfNickname = jsonString(jsonValue(chat, "selfNickname"), defaultNickname);
    // The portal's own figure, not derived from the messages, so it can be set even when the list
    // is empty.
    snapshot.lastMessageID = jsonInt64(jsonValue(chat, "lastMessageId"));
    snapshot.hasMore = jsonNumberFlag(jsonValue(chat, "hasMore"));
    snapshot.refreshedAtMilliseconds = jsonInt64(jsonValue(chat, "refreshedAtMs"));
    return snapshot;
}

namespace {

bool isTelegramGameMessage(const PortalChatMessage& message) {
    return platform::lowercased(message.roomType) == "game" && platform::lowercased(message.source) == "telegram";
}

// Common part of the filters: messages that pass keep their order, and the other fields are
// carried over except the last id, which is worked out again.
PortalChatSnapshot keeping(const PortalChatSnapshot& snapshot, const auto& keep) {
    PortalChatSnapshot result;
    result.selfNickname = snapshot.selfNickname;
    result.hasMore = snapshot.hasMore;
    result.refreshedAtMilliseconds = snapshot.refreshedAtMilliseconds;
    result.messages.reserve(snapshot.messages.size());
    for (const auto& message : snapshot.messages) {
        if (keep(message)) result.messages.push_back(message);
    }
    // Takes the id of the final kept message, which is the highest one when the list is in
    // ascending order, as absorb() leaves it. With nothing kept it is 0, not the id of the
    // unfiltered snapshot.
    result.lastMessageID = result.messages.empty() ? 0 : result.messages.back().id;
    return result;
}

}  // namespace

PortalChatSnapshot PortalChatSnapshot::lobbyMessages() const {
    // Leaves out just the game messages that came through Telegram; game messages from other
    // sources stay in the lobby.
    return keeping(*this, [](const PortalChatMessage& m) { return !isTelegramGameMessage(m); });
}

// No room means the lobby. For a room, messages from Telegram are kept too, unlike in
// lobbyMessages().
PortalChatSnapshot PortalChatSnapshot::scoped(const std::optional<PortalGameChatRoom>& room) const {
    if (!room) return lobbyMessages();
    const std::string kindName = room->gameKindName();
    const std::int64_t round = room->roundID;
    return keeping(*this, [&](const PortalChatMessage& m) {
        // Round 0 stands for all rounds of the game: a room of texas with round 0 takes in texas
        // messages of rounds 3 and 4, one with round 3 just the former.
        return platform::lowercased(m.roomType) == "game" && m.gameKind == kindName && (round == 0 || m.roundID == round);
    });
}

PortalChatSnapshot PortalChatSnapshot::combined(const PortalChatSnapshot& incoming) const {
    // The explicit copy is a temporary and so selects the moving overload; passing incoming itself
    // would call this same function again without end.
    return combined(PortalChatSnapshot(incoming));
}

PortalChatSnapshot PortalChatSnapshot::combined(PortalChatSnapshot&& incoming) const {
    // Works on a copy, so this snapshot stays as it was; absorb() is the form that changes it in
    // place.
    PortalChatSnapshot result(*this);
    result.absorb(std::move(incoming));
    return result;
}

namespace {

// Ascending ids, one message per id: the last copy of an id in line order wins.
void orderByID(std::vector<PortalChatMessage>& messages) {
    auto before = [](const PortalChatMessage& a, const PortalChatMessage& b) { return a.id < b.id; };
    // Equal neighbours count as out of order too, because a repeated id has to go through the
    // removal below.
    const bool strictlyAscending = std::adjacent_find(messages.begin(), messages.end(),
                                                      [](const auto& a, const auto& b) { return a.id >= b.id; }) ==
                                   messages.end();
    if (strictlyAscending) return;  // the held timeline always is
    // Must be stable: copies of one id keep their arrival order, which is what makes the last of
    // them the newest.
    std::stable_sort(messages.begin(), messages.end(), before);
    // Compacts in place, with kept as the next slot to fill. Ids 5 (old), 3, 5 (new) are sorted to
    // 3, 5 (old), 5 (new), and the list ends as 3, 5 (new).
    auto kept = messages.begin();
    for (auto it = messages.begin(); it != messages.end(); ++it) {
        if (std::next(it) != messages.end() && std::next(it)->id == it->id) continue;  // a later copy follows
        // Skipped while nothing has been dropped, as moving a message onto itself could lose its
        // contents.
        if (kept != it) *kept = std::move(*it);
        ++kept;
    }
    messages.erase(kept, messages.end());
}

}  // namespace

// Uses up incoming, whose messages are moved out. With 1, 2, 3 held and 3, 4 arriving, the pass
// collects 4, the new 3, 2, 1 and turns them round. Over the bound, the oldest messages are the
// ones left behind.
void PortalChatSnapshot::absorb(PortalChatSnapshot&& incoming) {
    // Both sides in id order, then one pass from the newest end that stops at the bound: an id on
    // both sides takes the incoming copy. Only the kept messages are moved, none is copied.
    orderByID(messages);
    orderByID(incoming.messages);
    std::vector<PortalChatMessage> merged;
    merged.reserve(std::min(messages.size() + incoming.messages.size(), maximumMessages));
    auto held = messages.rbegin(), fresh = incoming.messages.rbegin();
    while (merged.size() < maximumMessages && (held != messages.rend() || fresh != incoming.messages.rend())) {
        if (fresh != incoming.messages.rend() && (held == messages.rend() || fresh->id >= held->id)) {
            // One step is enough, because orderByID has left a single message per id on each side.
            // Without it the replaced copy would be added as a duplicate.
            if (held != messages.rend() && held->id == fresh->id) ++held;
            merged.push_back(std::move(*fresh++));
        } else {
            // held is not at its end here: had it been, either the loop would have stopped or the
            // branch above would have been taken.
            merged.push_back(std::move(*held++));
        }
    }
    std::reverse(merged.begin(), merged.end());

    // An empty nickname in the incoming snapshot doesn't wipe the known one.
    if (!incoming.selfNickname.empty()) selfNickname = std::move(incoming.selfNickname);
    // Has to be read before merged is moved away below. When there are no messages on either side,
    // the incoming figure is taken over.
    lastMessageID = merged.empty() ? incoming.lastMessageID : merged.back().id;
    hasMore = incoming.hasMore;
    refreshedAtMilliseconds = incoming.refreshedAtMilliseconds;
    messages = std::move(merged);
}

JSON PortalChatSnapshot::encoded() const {
    JSON list = JSON::array();
    for (const auto& message : messages) list.push_back(message.encoded());
    // The last id is stored on its own because it can't be recovered from an empty message list.
    return {{"messages", std::move(list)},
            {"selfNickname", selfNickname},
            {"lastMessageID", lastMessageID},
            {"hasMore", hasMore},
            {"refreshedAtMilliseconds", refreshedAtMilliseconds}};
}

PortalChatSnapshot PortalChatSnapshot::decoded(const JSON& object) {
    PortalChatSnapshot snapshot;
    const JSON& list = required(object, "messages");
    if (!list.is_array()) decodingFailure("messages", "is no list");
    // One message that fails to decode throws and fails the whole snapshot. The order is taken as
    // stored; absorb() sorts it if needed.
    for (const JSON& message : list) snapshot.messages.push_back(PortalChatMessage::decoded(message));
    snapshot.selfNickname = codedString(required(object, "selfNickname"), "selfNickname");
    snapshot.lastMessageID = codedInt64(required(object, "lastMessageID"), "lastMessageID");
    snapshot.hasMore = codedBool(required(object, "hasMore"), "hasMore");
    snapshot.refreshedAtMilliseconds = codedInt64(required(object, "refreshedAtMilliseconds"), "refreshedAtMilliseconds");
    return snapshot;
}

// ---- send result --------------------------------------------------------------------------------------

PortalChatTransfer PortalChatTransfer::fromJSON(const JSON& object) {
    PortalChatTransfer transfer;
    transfer.amount = jsonInt64(jsonValue(object, "amount"));
    transfer.recipientNickname = jsonString(jsonValue(object, "recipientNickname"), defaultNickname);
    transfer.fee = jsonInt64(jsonValue(object, "fee"));
    transfer.message = jsonString(jsonValue(object, "message"), "");
    return transfer;
}

std::optional<PortalChatRandomDrop> PortalChatRandomDrop::fromJSON(const JSON& object) {
    const std::int64_t amount = jsonInt64(jsonValue(object, "amount"));
    // No positive amount means no drop, even when a bonus is given.
    if (amount <= 0) return std::nullopt;
    PortalChatRandomDrop drop;
    drop.eventKey = jsonString(jsonValue(object, "eventKey"), "");
    drop.amount = amount;
    // A negative bonus is raised to 0, so adding it can't reduce the amount.
    drop.bonusAmount = std::max<std::int64_t>(jsonInt64(jsonValue(object, "bonusAmount")), 0);
    drop.message = jsonString(jsonValue(object, "message"), "");
    return drop;
}

PortalChatSendResult PortalChatSendResult::fromJSON(const JSON& reply, const platform::URL& base) {
    PortalChatSendResult result;
    // The snapshot reader looks under "chat" itself, so it gets the whole reply; "transfer" and
    // "randomDrop" lie beside that key.
    result.chat = PortalChatSnapshot::fromJSON(reply, base);
    if (const JSON* transfer = jsonObjectOrNull(jsonValue(reply, "transfer"))) result.transfer = PortalChatTransfer::fromJSON(*transfer);
    // The drop may stay empty although the key is present, as its reader refuses amounts of 0 or
    // less.
    if (const JSON* drop = jsonObjectOrNull(jsonValue(reply, "randomDrop"))) result.randomDrop = PortalChatRandomDrop::fromJSON(*drop);
    return result;
}

}  // namespace varnu
