#pragma once
// RedPacketService: the portal's four red-packet calls (the list, one packet, a claim, a
// creation), each through the portal client's one request routine with every switch on, read
// strictly as a RedPacketResponse. A plain value holding the client it calls through; no other
// state. Calls run on the client's executor and resume on the caller's.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/Concurrency/Task.h"
#include "VarnuIOS/session/lottery/RedPacketRecords.h"

namespace varnu {

class PortalClient;

struct RedPacketService {
    std::shared_ptr<PortalClient> client;

    // GET "/api/portal/red-packets".
    platform::Task<RedPacketResponse> fetchPackets() const;
    // GET "/api/portal/red-packets?id=<id>".
    platform::Task<RedPacketResponse> fetchPacket(std::int64_t id) const;
    // POST "/api/portal/red-packets/claim" {"id","requestKey"}.
    platform::Task<RedPacketResponse> claim(std::int64_t id, std::string requestKey) const;
    // POST "/api/portal/red-packets/create" {"amount","count","title","text","requestKey"}.
    platform::Task<RedPacketResponse> create(RedPacketCommand command) const;
};

// The usage text every malformed "/red" command is refused with.
inline constexpr std::string_view redPacketUsage = "用法：/red 金额 数量 [标题]，例如 /red 1000 5 恭喜发财";

// Reads "/red <amount> <count> [title]": pieces split at white space (empty pieces dropped), the
// title being the rest of the text after the white space that ended the third piece, unchanged.
// Amount and count are strict decimals (optional sign, ASCII digits, 64-bit) above 0. A fresh
// request key. Throws ZeroRerid::message(redPacketUsage) otherwise.
RedPacketCommand parseRedPacketCommand(std::string_view text);

// Whether a failed red-packet call was definitively refused, so that its stored request key may be
// forgotten: a portal answer with status 400, 403, 404 or 429, or a 2xx answer with "ok": false that
// names its outcome in a "code" other than "processing". The latter is the portal's own verdict on
// that key, as a reply's code is: kept, the entry would refuse every other "/red" text (or hold the
// claim key) for good, since the same key only ever gets the same answer. A 2xx without a code (an
// unreadable body, say) says nothing about the request and keeps the key.
bool isDefinitiveRedPacketRefusal(const std::exception_ptr& error);

}  // namespace varnu
