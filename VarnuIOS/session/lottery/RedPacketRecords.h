#pragma once
// The records of the community's red packets: a packet with its claims, the reply of every
// red-packet call, and a creation as the member asked for it (also the stored form of a creation
// whose outcome is not yet known). Read strictly from JSON: a missing or null required key, or a
// value of another JSON type, fails the whole reply. Plain values; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct RedPacketClaim {
    std::string label;
    std::int64_t amount = 0;
    bool operator==(const RedPacketClaim&) const = default;
};

struct ChatRedPacket {
    std::int64_t id = 0;
    std::string title;
    std::string creator;
    std::int64_t totalAmount = 0;
    std::int64_t remainingAmount = 0;
    std::int64_t totalCount = 0;
    std::int64_t remainingCount = 0;
    std::int64_t expiresAtMs = 0;
    std::int64_t protectedUntilMs = 0;
    bool active = false;
    bool canClaim = false;
    std::string disabledReason;
    std::optional<std::int64_t> myAmount;
    std::vector<RedPacketClaim> claims;
    bool operator==(const ChatRedPacket&) const = default;
};

struct RedPacketResponse {
    std::optional<std::vector<ChatRedPacket>> packets;
    std::optional<ChatRedPacket> packet;
    std::optional<std::string> code;
    std::optional<std::string> message;
    std::optional<std::int64_t> amount;
    std::optional<std::int64_t> serverTimeMs;
    bool operator==(const RedPacketResponse&) const = default;
};

struct RedPacketCommand {
    std::string text;
    std::int64_t amount = 0;
    std::int64_t count = 0;
    std::string title;
    std::string requestKey;

    // {"text","amount","count","title","requestKey"}: the creation body and the stored form.
    platform::JSON encoded() const;
    // All five keys required with their types; platform::DecodingError otherwise.
    static RedPacketCommand decoded(const platform::JSON& object);
    bool operator==(const RedPacketCommand&) const = default;
};

// Strict readers; platform::DecodingError names the key that failed.
ChatRedPacket decodeChatRedPacket(const platform::JSON& value);
RedPacketResponse decodeRedPacketResponse(const platform::JSON& object);

}  // namespace varnu
