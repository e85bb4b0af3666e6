// The chat calls of PortalClient: reading and sending chat messages, room subscriptions, table
// emotes, the request and the upload of chat media, and the sign-up of a round announced in the
// chat. Readers and bodies live with the chat records (VarnuIOS/model/chat).
#include <nlohmann/json.hpp>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Foundation/URLComponents.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/URLRequest.h"
#include "VarnuIOS/model/chat/ChatMediaReference.h"
#include "VarnuIOS/model/chat/ChatMessageBody.h"
#include "VarnuIOS/model/chat/ChatSignupRules.h"
#include "VarnuIOS/model/chat/PortalChatSendResult.h"
#include "VarnuIOS/model/chat/PortalChatSnapshot.h"
#include "VarnuIOS/model/chat/PortalGameChatRoom.h"
#include "VarnuIOS/model/portal/PortalJSONReaders.h"
#include "VarnuIOS/model/portal/PortalParsers.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalError.h"

namespace varnu {

using namespace platform;

namespace {

constexpr std::size_t largestChatMedia = 4 * 1024 * 1024;
constexpr double chatMediaRequestTimeout = 60;

std::string base64(const Data& bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    if (i < bytes.size()) {
        const std::uint32_t n = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// "sticker" or "file" for a media id of a known form; none otherwise.
std::optional<std::string> mediaEndpoint(std::string_view id) {
    auto hex = [](std::string_view digits, std::size_t low, std::size_t high) {
        return digits.size() >= low && digits.size() <= high && ChatMediaReference::isLowercaseHex(digits);
    };
    if (id.rfind("bqb-", 0) == 0) return hex(id.substr(4), 16, 16) ? std::optional<std::string>("sticker") : std::nullopt;
    if (id.rfind("gif-", 0) == 0) return hex(id.substr(4), 4, 8) ? std::optional<std::string>("sticker") : std::nullopt;
    return hex(id, 32, 32) ? std::optional<std::string>("file") : std::nullopt;
}

}  // namespace

Task<PortalChatSnapshot> PortalClient::fetchChatMessages(std::int64_t afterID, int limit, std::optional<PortalGameChatRoom> room,
                                                         bool longPoll) {
    URLComponents components(baseURL_);
    components.setPath("/api/portal/chat/messages");
    components.setQueryItems(chatFetchQuery(afterID, limit, room, longPoll));
    auto url = components.url();
    if (!url) throw PortalError::invalidResponse();
    JSON reply = co_await request(*url, "GET", std::nullopt);
    co_return PortalChatSnapshot::fromJSON(reply, baseURL_);
}

Task<PortalChatSendResult> PortalClient::sendChatMessage(std::string text, std::int64_t replyToMessageID,
                                                         std::optional<PortalGameChatRoom> room,
                                                         std::optional<std::string> requestKey) {
    URL url = endpoint("/api/portal/chat/messages");
    const std::string key = requestKey ? *requestKey : makeRequestKey();
    JSON body = chatMessageBody(text, key, room, replyToMessageID);
    JSON reply = co_await request(url, "POST", std::move(body));
    co_return PortalChatSendResult::fromJSON(reply, baseURL_);
}

Task<bool> PortalClient::setChatSubscription(bool enabled, PortalGameChatRoom room) {
    URL url = endpoint("/api/portal/chat/subscription");
    JSON body = chatSubscriptionBody(enabled, room);
    JSON reply = co_await request(url, "POST", std::move(body));
    const JSON* subscribed = jsonValue(reply, "subscribed");
    if (!jsonIsNumber(subscribed)) co_return enabled;
    co_return jsonNumberFlag(subscribed);
}

Task<PortalGameSnapshot> PortalClient::sendZhajinhuaEmote(std::string key, std::int64_t roundID) {
    URL url = endpoint("/api/portal/zhajinhua/emote");
    JSON body = {{"key", key}, {"roundId", roundID < 0 ? 0 : roundID}};
    JSON reply = co_await request(url, "POST", std::move(body));
    co_return parseGameSnapshot(reply, PortalGameKind::zhajinhua, baseURL_, locale());
}

Task<URLRequest> PortalClient::chatMediaRequest(std::string id) {
    co_await resumeOn(executor_);
    auto kind = mediaEndpoint(id);
    if (!kind) throw URLError(URLError::badURL);
    URLComponents components(baseURL_.appendingPathComponent("api/portal/chat/media/" + *kind));
    std::vector<URLQueryItem> query{URLQueryItem{"id", id}};
    components.setQueryItems(query);
    auto url = components.url();
    if (!url) throw URLError(URLError::badURL);
    URLRequest mediaRequest(*url, URLRequest::CachePolicy::useProtocolCachePolicy, chatMediaRequestTimeout);
    mediaRequest.httpShouldHandleCookies = false;
    if (auto cookie = cookieHeaderNow(*url)) mediaRequest.setValue(*cookie, "Cookie");
    mediaRequest.setValue("app", "X-Varnu-Client");
    mediaRequest.setValue("ios", "X-Varnu-Platform");
    mediaRequest.setValue(origin_, "Origin");
    mediaRequest.setValue("image/*", "Accept");
    co_return mediaRequest;
}

Task<std::string> PortalClient::uploadChatMedia(Data image) {
    if (image.size() > largestChatMedia) throw URLError(URLError::dataLengthExceedsMaximum);
    URL url = endpoint("/api/portal/chat/media/upload");
    JSON body = {{"data", base64(image)}};
    JSON reply = co_await request(url, "POST", std::move(body));
    const JSON* text = jsonValue(reply, "text");
    if (!text || !text->is_string()) throw PortalError::invalidResponse();
    auto reference = ChatMediaReference::parse(text->get_ref<const std::string&>());
    if (!reference || !reference->isUploadedImage()) throw PortalError::invalidResponse();
    co_return text->get<std::string>();
}

Task<SignupStatus> PortalClient::signupStatus(ChatGameSignup notice) {
    URL url = endpoint(signupReadPath(notice));
    JSON reply = co_await request(url, "GET", std::nullopt);
    co_return signupStatusFromReply(notice, reply, baseURL_);
}

Task<void> PortalClient::submitSignup(ChatGameSignup notice, std::string requestKey, std::int64_t owner,
                                      std::optional<std::int64_t> amount) {
    PortalProfile profile = co_await fetchSession();
    if (isCancelled() || profile.account.id != owner) throw CancellationError();
    URL url = endpoint(signupJoinPath(notice));
    RequestFlags flags;
    flags.retriesOnCSRFExpiry = false;
    flags.retriesOnTransportError = false;
    JSON body = signupJoinBody(notice, requestKey, amount);
    JSON reply = co_await request(url, "POST", std::move(body), flags);
    if (!signupConfirmed(notice, reply)) throw PortalError::server(std::string(signupUnconfirmedMessage), 409, "");
}

}  // namespace varnu
