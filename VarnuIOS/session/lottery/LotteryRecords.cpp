#include "VarnuIOS/session/lottery/LotteryRecords.h"

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/session/lottery/LotteryJSONReaders.h"

namespace varnu {

namespace {

using namespace lottery_json;

ChatLotteryPrize decodePrize(const json& o, const std::string& path) {
    requireObject(o, path);
    return {text(o, "type", path), text(o, "name", path), integer(o, "count", path), integer(o, "amount", path),
            text(o, "instructions", path)};
}

ChatLotteryWinner decodeWinner(const json& o, const std::string& path) {
    requireObject(o, path);
    ChatLotteryWinner w;
    if (const json* v = lotteryOptional(o, "prizeType")) w.prizeType = lotteryText(*v, path + "prizeType");
    if (const json* v = lotteryOptional(o, "canClaimCode")) w.canClaimCode = lotteryBool(*v, path + "canClaimCode");
    w.id = integer(o, "id", path);
    w.name = text(o, "name", path);
    w.prizeName = text(o, "prizeName", path);
    w.amount = integer(o, "amount", path);
    w.fulfillment = text(o, "fulfillment", path);
    w.isSelf = flag(o, "isSelf", path);
    return w;
}

ChatLotteryGroup decodeGroup(const json& o, const std::string& path) {
    requireObject(o, path);
    return {text(o, "name", path), text(o, "link", path)};
}

ChatLotteryConditions decodeConditions(const json& o, const std::string& path) {
    requireObject(o, path);
    ChatLotteryConditions c;
    if (const json* v = lotteryOptional(o, "groups"))
        c.groups = lotteryArray<ChatLotteryGroup>(*v, path + "groups", decodeGroup);
    c.activeDays = integer(o, "activeDays", path);
    c.messages = integer(o, "messages", path);
    c.memberDays = integer(o, "memberDays", path);
    c.allowListCount = integer(o, "allowListCount", path);
    return c;
}

ChatLotteryBenefit decodeBenefit(const json& o, const std::string& path) {
    requireObject(o, path);
    return {text(o, "name", path), integer(o, "count", path), integer(o, "claimDays", path)};
}

ChatLottery decodeLotteryAt(const json& o, const std::string& path) {
    requireObject(o, path);
    ChatLottery l;
    l.id = integer(o, "id", path);
    l.title = text(o, "title", path);
    l.description = text(o, "description", path);
    l.creatorName = text(o, "creatorName", path);
    l.status = text(o, "status", path);
    if (const json* v = lotteryOptional(o, "posterUrl")) l.posterUrl = lotteryText(*v, path + "posterUrl");
    l.prizes = lotteryArray<ChatLotteryPrize>(lotteryMember(o, "prizes", path), path + "prizes", decodePrize);
    l.keyword = text(o, "keyword", path);
    l.participantCount = integer(o, "participantCount", path);
    l.deadlineMs = integer(o, "deadlineMs", path);
    l.publishAtMs = integer(o, "publishAtMs", path);
    l.targetCount = integer(o, "targetCount", path);
    l.minimumCount = integer(o, "minimumCount", path);
    l.manual = flag(o, "manual", path);
    l.shortagePolicy = text(o, "shortagePolicy", path);
    l.claimDays = integer(o, "claimDays", path);
    l.conditions = decodeConditions(lotteryMember(o, "conditions", path), path + "conditions.");
    l.isCreator = flag(o, "isCreator", path);
    l.joined = flag(o, "joined", path);
    l.isWinner = flag(o, "isWinner", path);
    l.canJoin = flag(o, "canJoin", path);
    l.canLeave = flag(o, "canLeave", path);
    l.canDraw = flag(o, "canDraw", path);
    l.canCancel = flag(o, "canCancel", path);
    l.creatorDone = flag(o, "creatorDone", path);
    l.received = flag(o, "received", path);
    l.visible = flag(o, "visible", path);
    l.reason = text(o, "reason", path);
    l.winners = lotteryArray<ChatLotteryWinner>(lotteryMember(o, "winners", path), path + "winners", decodeWinner);
    if (const json* v = lotteryOptional(o, "benefit")) l.benefit = decodeBenefit(*v, path + "benefit.");
    if (const json* v = lotteryOptional(o, "hasBenefit")) l.hasBenefit = lotteryBool(*v, path + "hasBenefit");
    return l;
}

}  // namespace

std::string ChatLottery::statusLabel() const {
    if (status == "scheduled") return "待发布";
    if (status == "published") return "报名中";
    if (status == "closing") return "开奖中";
    if (status == "settled") return "已开奖";
    if (status == "cancelled") return "已取消";
    return status;
}

std::string ChatLottery::joinKeyword() const {
    std::string trimmed = platform::trimmingWhitespaceAndNewlines(keyword);
    if (!trimmed.empty()) return trimmed;
    return "抽奖#" + std::to_string(id);
}

std::vector<ChatLotteryWinner> ChatLottery::myBenefitWinners() const {
    std::vector<ChatLotteryWinner> out;
    if (!carriesBenefit()) return out;
    for (const auto& w : winners)
        if (w.isSelf) out.push_back(w);
    return out;
}

std::vector<ChatLotteryWinner> ChatLottery::listedWinners() const {
    if (!carriesBenefit()) return winners;
    std::vector<ChatLotteryWinner> out;
    for (const auto& w : winners)
        if (!w.isSelf) out.push_back(w);
    return out;
}

ChatLottery decodeChatLottery(const platform::JSON& value) { return decodeLotteryAt(value, ""); }

std::vector<ChatLottery> decodeChatLotteries(const platform::JSON& value) {
    return lotteryArray<ChatLottery>(value, "", decodeLotteryAt);
}

}  // namespace varnu
