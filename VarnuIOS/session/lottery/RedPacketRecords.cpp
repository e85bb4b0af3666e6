#include "VarnuIOS/session/lottery/RedPacketRecords.h"

#include "VarnuIOS/session/lottery/LotteryJSONReaders.h"

namespace varnu {

namespace {

using namespace lottery_json;

RedPacketClaim decodeClaimAt(const json& o, const std::string& path) {
    requireObject(o, path);
    return {text(o, "label", path), integer(o, "amount", path)};
}

ChatRedPacket decodePacketAt(const json& o, const std::string& path) {
    requireObject(o, path);
    ChatRedPacket p;
    p.id = integer(o, "id", path);
    p.title = text(o, "title", path);
    p.creator = text(o, "creator", path);
    p.totalAmount = integer(o, "totalAmount", path);
    p.remainingAmount = integer(o, "remainingAmount", path);
    p.totalCount = integer(o, "totalCount", path);
    p.remainingCount = integer(o, "remainingCount", path);
    p.expiresAtMs = integer(o, "expiresAtMs", path);
    p.protectedUntilMs = integer(o, "protectedUntilMs", path);
    p.active = flag(o, "active", path);
    p.canClaim = flag(o, "canClaim", path);
    p.disabledReason = text(o, "disabledReason", path);
    if (const json* v = lotteryOptional(o, "myAmount")) p.myAmount = lotteryInteger(*v, path + "myAmount");
    p.claims = lotteryArray<RedPacketClaim>(lotteryMember(o, "claims", path), path + "claims", decodeClaimAt);
    return p;
}

}  // namespace

platform::JSON RedPacketCommand::encoded() const {
    return json{{"text", text}, {"amount", amount}, {"count", count}, {"title", title}, {"requestKey", requestKey}};
}

RedPacketCommand RedPacketCommand::decoded(const platform::JSON& object) {
    requireObject(object, "");
    return {lottery_json::text(object, "text", ""), integer(object, "amount", ""), integer(object, "count", ""),
            lottery_json::text(object, "title", ""), lottery_json::text(object, "requestKey", "")};
}

ChatRedPacket decodeChatRedPacket(const platform::JSON& value) { return decodePacketAt(value, ""); }

RedPacketResponse decodeRedPacketResponse(const platform::JSON& o) {
    requireObject(o, "");
    RedPacketResponse r;
    if (const json* v = lotteryOptional(o, "packets"))
        r.packets = lotteryArray<ChatRedPacket>(*v, "packets", decodePacketAt);
    if (const json* v = lotteryOptional(o, "packet")) r.packet = decodePacketAt(*v, "packet.");
    if (const json* v = lotteryOptional(o, "code")) r.code = lotteryText(*v, "code");
    if (const json* v = lotteryOptional(o, "message")) r.message = lotteryText(*v, "message");
    if (const json* v = lotteryOptional(o, "amount")) r.amount = lotteryInteger(*v, "amount");
    if (const json* v = lotteryOptional(o, "serverTimeMs")) r.serverTimeMs = lotteryInteger(*v, "serverTimeMs");
    return r;
}

}  // namespace varnu
