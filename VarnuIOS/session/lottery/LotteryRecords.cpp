/*
 * Turns the portal's JSON into lottery records and derives the texts and winner lists shown from
 * them. Decoding runs from the lottery down through its parts, each decoder passing on the coding
 * path of the member it descends into, so that an error can name the nested key. The first failure
 * throws out of the whole chain, and no partly filled record is returned.
 */
#include "VarnuIOS/session/lottery/LotteryRecords.h"

#include "Platform/Foundation/JSONDecoding.h"
#include "Platform/Foundation/Text.h"

namespace varnu {

namespace {

using platform::JSON;

// The values are matched to ChatLotteryPrize's fields by position. `type`, `name` and
// `instructions` are all text, so reordering either side can mix them up and still compile. Braced
// values are evaluated left to right, so a prize lacking both "type" and "count" fails on "type".
ChatLotteryPrize decodePrize(const JSON& o, const std::string& path) {
    platform::decodeJSONObject(o, path);
    return {platform::requiredJSONText(o, "type", path), platform::requiredJSONText(o, "name", path),
            platform::requiredJSONWholeNumber(o, "count", path), platform::requiredJSONWholeNumber(o, "amount", path),
            platform::requiredJSONText(o, "instructions", path)};
}

// The optional keys are read first, so a mistyped "prizeType" is reported ahead of a missing "id".
ChatLotteryWinner decodeWinner(const JSON& o, const std::string& path) {
    platform::decodeJSONObject(o, path);
    ChatLotteryWinner w;
    if (const JSON* v = platform::optionalJSONMember(o, "prizeType"))
        w.prizeType = platform::decodeJSONText(*v, platform::memberCodingPath(path, "prizeType"));
    // Stays unset when the portal doesn't send it, which callers can tell apart from false.
    if (const JSON* v = platform::optionalJSONMember(o, "canClaimCode"))
        w.canClaimCode = platform::decodeJSONBool(*v, platform::memberCodingPath(path, "canClaimCode"));
    w.id = platform::requiredJSONWholeNumber(o, "id", path);
    w.name = platform::requiredJSONText(o, "name", path);
    w.prizeName = platform::requiredJSONText(o, "prizeName", path);
    w.amount = platform::requiredJSONWholeNumber(o, "amount", path);
    w.fulfillment = platform::requiredJSONText(o, "fulfillment", path);
    w.isSelf = platform::requiredJSONBool(o, "isSelf", path);
    return w;
}

// Both fields are text and matched by position, so name must stay before link as in the struct.
ChatLotteryGroup decodeGroup(const JSON& o, const std::string& path) {
    platform::decodeJSONObject(o, path);
    return {platform::requiredJSONText(o, "name", path), platform::requiredJSONText(o, "link", path)};
}

ChatLotteryConditions decodeConditions(const JSON& o, const std::string& path) {
    platform::decodeJSONObject(o, path);
    ChatLotteryConditions c;
    // Absent groups leave the optional empty, while an empty array gives an empty vector; the two
    // compare as unequal. A present list is strict: one group without a link fails the conditions
    // and with them the lottery.
    if (const JSON* v = platform::optionalJSONMember(o, "groups"))
        c.groups = platform::decodeJSONElements<ChatLotteryGroup>(*v, platform::memberCodingPath(path, "groups"),
                                                                  decodeGroup);
    c.activeDays = platform::requiredJSONWholeNumber(o, "activeDays", path);
    c.messages = platform::requiredJSONWholeNumber(o, "messages", path);
    c.memberDays = platform::requiredJSONWholeNumber(o, "memberDays", path);
    c.allowListCount = platform::requiredJSONWholeNumber(o, "allowListCount", path);
    return c;
}

// Filled by position as well: count and claimDays are both integers, so a swap would go unnoticed
// by the compiler.
ChatLotteryBenefit decodeBenefit(const JSON& o, const std::string& path) {
    platform::decodeJSONObject(o, path);
    return {platform::requiredJSONText(o, "name", path), platform::requiredJSONWholeNumber(o, "count", path),
            platform::requiredJSONWholeNumber(o, "claimDays", path)};
}

// `path` is empty for a single lottery and otherwise says where in the surrounding JSON this one
// sits. Adding a required key here makes replies that lack it fail altogether, so a key that the
// portal may omit belongs with the optional ones.
ChatLottery decodeLotteryAt(const JSON& o, const std::string& path) {
    platform::decodeJSONObject(o, path);
    ChatLottery l;
    l.id = platform::requiredJSONWholeNumber(o, "id", path);
    l.title = platform::requiredJSONText(o, "title", path);
    l.description = platform::requiredJSONText(o, "description", path);
    l.creatorName = platform::requiredJSONText(o, "creatorName", path);
    l.status = platform::requiredJSONText(o, "status", path);
    if (const JSON* v = platform::optionalJSONMember(o, "posterUrl"))
        l.posterUrl = platform::decodeJSONText(*v, platform::memberCodingPath(path, "posterUrl"));
    // The array itself is required, though it may be empty. One bad prize fails the whole lottery
    // instead of being skipped.
    l.prizes = platform::decodeJSONElements<ChatLotteryPrize>(platform::requiredJSONMember(o, "prizes", path),
                                                              platform::memberCodingPath(path, "prizes"), decodePrize);
    l.keyword = platform::requiredJSONText(o, "keyword", path);
    l.participantCount = platform::requiredJSONWholeNumber(o, "participantCount", path);
    l.deadlineMs = platform::requiredJSONWholeNumber(o, "deadlineMs", path);
    l.publishAtMs = platform::requiredJSONWholeNumber(o, "publishAtMs", path);
    l.targetCount = platform::requiredJSONWholeNumber(o, "targetCount", path);
    l.minimumCount = platform::requiredJSONWholeNumber(o, "minimumCount", path);
    l.manual = platform::requiredJSONBool(o, "manual", path);
    l.shortagePolicy = platform::requiredJSONText(o, "shortagePolicy", path);
    l.claimDays = platform::requiredJSONWholeNumber(o, "claimDays", path);
    // The object is required even when the lottery sets no conditions; within it only "groups" may
    // be left out.
    l.conditions = decodeConditions(platform::requiredJSONMember(o, "conditions", path),
                                    platform::memberCodingPath(path, "conditions"));
    l.isCreator = platform::requiredJSONBool(o, "isCreator", path);
    l.joined = platform::requiredJSONBool(o, "joined", path);
    l.isWinner = platform::requiredJSONBool(o, "isWinner", path);
    l.canJoin = platform::requiredJSONBool(o, "canJoin", path);
    l.canLeave = platform::requiredJSONBool(o, "canLeave", path);
    l.canDraw = platform::requiredJSONBool(o, "canDraw", path);
    l.canCancel = platform::requiredJSONBool(o, "canCancel", path);
    l.creatorDone = platform::requiredJSONBool(o, "creatorDone", path);
    l.received = platform::requiredJSONBool(o, "received", path);
    l.visible = platform::requiredJSONBool(o, "visible", path);
    l.reason = platform::requiredJSONText(o, "reason", path);
    l.winners = platform::decodeJSONElements<ChatLotteryWinner>(platform::requiredJSONMember(o, "winners", path),
                                                                platform::memberCodingPath(path, "winners"),
                                                                decodeWinner);
    // "benefit" and "hasBenefit" are read independently, and nothing here makes them agree. The
    // winner lists go by hasBenefit alone, so a lottery with a benefit object but no flag is
    // treated as having none.
    if (const JSON* v = platform::optionalJSONMember(o, "benefit"))
        l.benefit = decodeBenefit(*v, platform::memberCodingPath(path, "benefit"));
    if (const JSON* v = platform::optionalJSONMember(o, "hasBenefit"))
        l.hasBenefit = platform::decodeJSONBool(*v, platform::memberCodingPath(path, "hasBenefit"));
    return l;
}

}  // namespace

// The comparison is case-sensitive, and a status that isn't known here shows as the portal's raw
// text instead of an empty label.
std::string ChatLottery::statusLabel() const {
    if (status == "scheduled") return "待发布";
    if (status == "published") return "报名中";
    if (status == "closing") return "开奖中";
    if (status == "settled") return "已开奖";
    if (status == "cancelled") return "已取消";
    return status;
}

// The blank test is made on the trimmed text: a keyword of two spaces on lottery 42 gives "抽奖#42",
// and " 好运 " gives "好运".
std::string ChatLottery::joinKeyword() const {
    std::string trimmed = platform::trimmingWhitespaceAndNewlines(keyword);
    if (!trimmed.empty()) return trimmed;
    return "抽奖#" + std::to_string(id);
}

// Together with listedWinners() this splits `winners` without overlap. With one own entry and two
// others, a lottery with a benefit gives 1 here and 2 there; without a benefit it gives 0 and 3.
// The portal's order is kept in both.
std::vector<ChatLotteryWinner> ChatLottery::myBenefitWinners() const {
    std::vector<ChatLotteryWinner> out;
    if (!carriesBenefit()) return out;
    for (const auto& w : winners)
        if (w.isSelf) out.push_back(w);
    return out;
}

std::vector<ChatLotteryWinner> ChatLottery::listedWinners() const {
    // Without a benefit the member's own entry has no separate list, so it must stay in this one.
    if (!carriesBenefit()) return winners;
    std::vector<ChatLotteryWinner> out;
    for (const auto& w : winners)
        if (!w.isSelf) out.push_back(w);
    return out;
}

// The empty path marks the root, so error paths start at the lottery's own keys.
ChatLottery decodeChatLottery(const platform::JSON& value) { return decodeLotteryAt(value, ""); }

// One bad lottery fails the whole list. Repeated ids are kept here; LotteryModel drops them when
// it applies a refresh.
std::vector<ChatLottery> decodeChatLotteries(const platform::JSON& value) {
    return platform::decodeJSONElements<ChatLottery>(value, "", decodeLotteryAt);
}

}  // namespace varnu
