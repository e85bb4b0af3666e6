/*
 * Turns the portal's JSON into red-packet records, and a creation command into JSON and back. The
 * public readers start at the root path and hand nested objects to file-local decoders, which
 * receive a longer path the deeper they go, so a failure can be placed inside the reply. Nothing
 * is kept between calls, and a throw leaves the caller without a partly filled record.
 */
#include "VarnuIOS/session/lottery/RedPacketRecords.h"

#include <nlohmann/json.hpp>

#include "Platform/Foundation/JSONDecoding.h"

namespace varnu {

namespace {

using platform::JSON;

RedPacketClaim decodeClaimAt(const JSON& o, const std::string& path) {
    platform::decodeJSONObject(o, path);
    // The braces fill the fields in the order RedPacketClaim declares them and evaluate left to
    // right, so a bad label is reported before a bad amount.
    return {platform::requiredJSONText(o, "label", path), platform::requiredJSONWholeNumber(o, "amount", path)};
}

ChatRedPacket decodePacketAt(const JSON& o, const std::string& path) {
    platform::decodeJSONObject(o, path);
    ChatRedPacket p;
    p.id = platform::requiredJSONWholeNumber(o, "id", path);
    p.title = platform::requiredJSONText(o, "title", path);
    p.creator = platform::requiredJSONText(o, "creator", path);
    p.totalAmount = platform::requiredJSONWholeNumber(o, "totalAmount", path);
    p.remainingAmount = platform::requiredJSONWholeNumber(o, "remainingAmount", path);
    p.totalCount = platform::requiredJSONWholeNumber(o, "totalCount", path);
    p.remainingCount = platform::requiredJSONWholeNumber(o, "remainingCount", path);
    p.expiresAtMs = platform::requiredJSONWholeNumber(o, "expiresAtMs", path);
    p.protectedUntilMs = platform::requiredJSONWholeNumber(o, "protectedUntilMs", path);
    p.active = platform::requiredJSONBool(o, "active", path);
    p.canClaim = platform::requiredJSONBool(o, "canClaim", path);
    p.disabledReason = platform::requiredJSONText(o, "disabledReason", path);
    // An absent amount leaves the optional empty, which differs from 0 under the defaulted
    // operator== that the model's refresh uses to detect a changed list.
    if (const JSON* v = platform::optionalJSONMember(o, "myAmount"))
        p.myAmount = platform::decodeJSONWholeNumber(*v, platform::memberCodingPath(path, "myAmount"));
    p.claims = platform::decodeJSONElements<RedPacketClaim>(platform::requiredJSONMember(o, "claims", path),
                                                            platform::memberCodingPath(path, "claims"), decodeClaimAt);
    return p;
}

}  // namespace

platform::JSON RedPacketCommand::encoded() const {
    // Each inner pair starts with a string, which makes nlohmann build an object rather than an
    // array of arrays.
    return JSON{{"text", text}, {"amount", amount}, {"count", count}, {"title", title}, {"requestKey", requestKey}};
}

RedPacketCommand RedPacketCommand::decoded(const platform::JSON& object) {
    platform::decodeJSONObject(object, "");
    // Filled by position: amount and count share a type, so swapping them would still compile and
    // silently exchange the two.
    return {platform::requiredJSONText(object, "text", ""), platform::requiredJSONWholeNumber(object, "amount", ""),
            platform::requiredJSONWholeNumber(object, "count", ""), platform::requiredJSONText(object, "title", ""),
            platform::requiredJSONText(object, "requestKey", "")};
}

ChatRedPacket decodeChatRedPacket(const platform::JSON& value) { return decodePacketAt(value, ""); }

RedPacketResponse decodeRedPacketResponse(const platform::JSON& o) {
    // An empty object decodes to a response with every field empty, so callers supply their own
    // fallbacks.
    platform::decodeJSONObject(o, "");
    RedPacketResponse r;
    if (const JSON* v = platform::optionalJSONMember(o, "packets"))
        r.packets = platform::decodeJSONElements<ChatRedPacket>(*v, "packets", decodePacketAt);
    if (const JSON* v = platform::optionalJSONMember(o, "packet")) r.packet = decodePacketAt(*v, "packet");
    if (const JSON* v = platform::optionalJSONMember(o, "code")) r.code = platform::decodeJSONText(*v, "code");
    if (const JSON* v = platform::optionalJSONMember(o, "message")) r.message = platform::decodeJSONText(*v, "message");
    if (const JSON* v = platform::optionalJSONMember(o, "amount"))
        r.amount = platform::decodeJSONWholeNumber(*v, "amount");
    if (const JSON* v = platform::optionalJSONMember(o, "serverTimeMs"))
        r.serverTimeMs = platform::decodeJSONWholeNumber(*v, "serverTimeMs");
    return r;
}

}  // namespace varnu
