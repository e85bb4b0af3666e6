/*
 * Fetches lobby chat messages and turns the JSON reply into a snapshot. fetchLobbyChatMessages
 * builds the query, awaits the reply and hands it to parseChatSnapshot, which reads the fields
 * through small tolerant helpers. A missing or mistyped field becomes a default, so one odd
 * message does not cost the others.
 */
#include "VarnuIOS/shell/placeholders/ChatMessagesCall.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "VarnuIOS/portal/PortalClient.h"

namespace varnu {

using platform::JSON;

namespace {
std::int64_t integer(const JSON& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return 0;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    // The fraction is dropped: 12.9 becomes 12.
    if (it->is_number_float()) return static_cast<std::int64_t>(it->get<double>());
    if (it->is_string()) {
        try {
            // stoll takes the leading digits, so "42abc" gives 42; it throws when there are none
            // or the number overflows, and the result is then 0.
            return std::stoll(it->get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}
// The fallback covers an absent or non-string value; an empty string is kept as it is.
std::string text(const JSON& object, const char* key, std::string fallback = {}) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}
// Null means the reply did not say, which a quoted message keeps apart from false. Numbers count
// as true unless zero; a string such as "true" gives null.
std::optional<bool> flag(const JSON& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    return std::nullopt;
}
}  // namespace

PortalChatSnapshot parseChatSnapshot(const JSON& reply) {
    PortalChatSnapshot snapshot;
    // Returns before the nickname fallback below is applied.
    if (!reply.is_object()) return snapshot;
    if (auto it = reply.find("messages"); it != reply.end() && it->is_array()) {
        for (const JSON& m : *it) {
            if (!m.is_object()) continue;
            PortalChatMessage message;
            message.id = integer(m, "id");
            message.nickname = text(m, "nickname");
            message.text = text(m, "text");
            message.isSelf = flag(m, "isSelf").value_or(false);
            if (auto r = m.find("replyTo"); r != m.end() && r->is_object()) {
                PortalChatReply quoted;
                quoted.id = integer(*r, "id");
                quoted.isSelf = flag(*r, "isSelf");
                message.replyTo = quoted;
            }
            snapshot.messages.push_back(std::move(message));
        }
    }
    snapshot.selfNickname = text(reply, "selfNickname", "社区用户");
    snapshot.lastMessageID = integer(reply, "lastMessageId");
    snapshot.hasMore = flag(reply, "hasMore").value_or(false);
    return snapshot;
}

platform::Task<PortalChatSnapshot> fetchLobbyChatMessages(PortalClient& client, std::int64_t afterID, int limit, bool longPoll) {
    // Out-of-range arguments are clamped rather than refused: afterID -1 and limit 200 with
    // longPoll give "afterId=0&limit=80&waitMs=25000".
    const std::string query = "/api/portal/chat/messages?afterId=" + std::to_string(std::max<std::int64_t>(afterID, 0)) +
                              "&limit=" + std::to_string(std::clamp(limit, 1, 80)) + "&waitMs=" + (longPoll ? "25000" : "0");
    platform::URL url = client.endpoint(query);
    JSON reply = co_await client.request(url, "GET", std::nullopt);
    co_return parseChatSnapshot(reply);
}

}  // namespace varnu
