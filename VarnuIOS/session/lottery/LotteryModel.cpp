/*
 * Carries out the lottery list refresh and the member's actions against the portal, and checks the
 * links a lottery may open. Both operations note revision_ before they wait and compare it
 * afterwards, so a reply that an action or a reset has overtaken is dropped. An action's key stays
 * in pending_ until its outcome is settled, by the action's own reply or by a receipt in a later
 * refresh.
 */
#include "VarnuIOS/session/lottery/LotteryModel.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>

#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/ErrorText.h"
#include "Platform/Foundation/JSONReaders.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/URLComponents.h"
#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalError.h"

namespace varnu {

using platform::JSON;
using platform::Task;
using platform::URL;

namespace {

// Throws when the path doesn't parse. refresh() and perform() call it inside their try blocks, so
// that ends up in `message`; fetch() lets it through.
URL lotteryCallURL(const PortalClient& client, const std::string& path) {
    auto url = URL::parse(path, client.baseURL());
    if (!url) throw PortalError::invalidResponse();
    return *url;
}

// Returns a reference into `reply` or to `fallback`, so both must outlive its use; the callers
// pass function-local statics. A key that is present with null yields that null, not the fallback.
const JSON& lotteryReplyMember(const JSON& reply, const char* key, const JSON& fallback) {
    auto it = reply.find(key);
    return it == reply.end() ? fallback : *it;
}

// The portal has definitely refused the action: its key may be forgotten.
bool isDefinitiveLotteryRefusal(const std::exception_ptr& error) {
    // An exception_ptr can't be inspected directly, so it is rethrown here to select on its type.
    try {
        std::rethrow_exception(error);
    } catch (const PortalError& e) {
        if (!e.isServer()) return false;
        const int s = e.statusCode();
        const bool refusal = s == 400 || s == 403 || s == 404 || s == 409 || s == 429;
        // A refusal status whose text contains "处理中" still counts as open: a 409 with that text
        // keeps the key, a 409 without it releases it. A 500 keeps it too.
        return refusal && e.message().find("处理中") == std::string::npos;
    } catch (...) {
        return false;
    }
}

}  // namespace

std::string lotteryRequestKey() { return platform::UUID().uuidString(); }

LotteryModel::LotteryModel(platform::Clock* clock) : clock_(clock ? clock : &platform::systemClock()) {}

std::chrono::nanoseconds LotteryModel::now() const { return clock_->continuous(); }

void LotteryModel::say(std::string text, std::optional<std::int64_t> about) {
    // The subject first: a page that reads the text reads whose it is with it.
    messageLotteryID = about;
    message = std::move(text);
}

// pendingID is the published copy of pending_->id, so the two are cleared together.
void LotteryModel::clearPending() {
    pending_.reset();
    pendingID = std::nullopt;
}

Task<void> LotteryModel::refresh(std::shared_ptr<PortalClient> client, bool force) {
    // A refresh counts as running only if it began after the latest reset. One begun at resets_ 0
    // doesn't block another once reset() has made it 1.
    if (refreshing_ && refreshingSince_ == resets_) co_return;
    // The limit is inclusive: exactly 8 s after the last reply is still too soon. Failed requests
    // don't set lastRefresh_, so they can be retried at once.
    if (!force && lastRefresh_ && now() - *lastRefresh_ <= std::chrono::seconds(8)) co_return;
    refreshing_ = true;
    const std::int64_t since = refreshingSince_ = resets_;
    const auto ended = [this, since] {
        if (refreshingSince_ == since) refreshing_ = false;
    };
    // Taken before the wait: perform() raises revision_, so a list requested before an action
    // can't overwrite that action's result.
    const std::int64_t revision = revision_;
    std::string path = "/api/portal/lotteries?kind=visible";
    if (pending_) path += "&requestKey=" + pending_->key;
    std::optional<JSON> reply;
    std::exception_ptr failure;
    try {
        URL url = lotteryCallURL(*client, path);
        reply = co_await client->request(url, "GET", std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Stale failures and cancellations end silently; neither says anything about the current
        // list.
        if (revision_ == revision && !PortalClient::isCancellation(failure))
            say(platform::errorText(failure, "未知错误"), std::nullopt);
        ended();
        co_return;
    }
    if (revision_ != revision) {
        ended();
        co_return;
    }
    // Set before the reply is applied, so a reply whose items fail to decode also starts the 8 s
    // limit.
    lastRefresh_ = now();
    applyRefreshReply(*reply);
    ended();
}

// Settles the receipt first and the list second. The two are independent: a list that fails to
// decode doesn't bring the settled action back, but its error replaces the receipt's in `message`.
void LotteryModel::applyRefreshReply(const JSON& reply) {
    const JSON* receipt = platform::jsonMember(reply, "actionReceipt");
    if (receipt && receipt->is_object()) {
        const JSON* done = platform::jsonMember(*receipt, "done");
        if (done && done->is_boolean() && done->get<bool>()) {
            // Read before clearPending(), which wipes the id the error has to be attributed to.
            const std::optional<std::int64_t> about = pending_ ? std::optional(pending_->id) : std::nullopt;
            clearPending();
            const JSON* error = platform::jsonMember(*receipt, "error");
            if (error && error->is_string() && !error->get<std::string>().empty())
                say(error->get<std::string>(), about);
        }
    }
    static const JSON emptyList = JSON::array();
    // The list is decoded and filtered in full before `items` is assigned, so a failure leaves the
    // previous list on display. Ids 5, 7, 5 become 5, 7.
    try {
        // The id is a lottery's identity in the strip: a reply that lists one twice keeps its
        // first copy, as two rows of one identity would be one view drawn twice.
        std::vector<ChatLottery> listed = decodeChatLotteries(lotteryReplyMember(reply, "items", emptyList));
        std::vector<ChatLottery> kept;
        kept.reserve(listed.size());
        for (auto& lottery : listed) {
            if (std::none_of(kept.begin(), kept.end(), [&](const ChatLottery& l) { return l.id == lottery.id; }))
                kept.push_back(std::move(lottery));
        }
        items = std::move(kept);
    } catch (...) {
        say(platform::errorText(std::current_exception(), "未知错误"), std::nullopt);
    }
}

// Settles on a key, records the action as pending, sends it, and then clears or keeps the pending
// record according to the outcome. The record is made before the request so that a lost reply
// leaves the key behind for a retry.
Task<std::optional<ChatLottery>> LotteryModel::perform(std::int64_t id, std::string action,
                                                       std::shared_ptr<PortalClient> client) {
    // A call made while an action is running is dropped without a message.
    if (busy.get()) co_return std::nullopt;
    std::string key;
    if (!pending_) {
        key = lotteryRequestKey();
    } else if (pending_->id == id && pending_->action == action) {
        // A retry must carry the old key, by which the portal can recognise the repeated action.
        key = pending_->key;
    } else {
        say(std::string(unconfirmedMessage), id);
        co_return std::nullopt;
    }
    // Makes the reply of a refresh already under way stale, as it may show the list from before
    // this action.
    const std::int64_t revision = ++revision_;
    pending_ = Pending{id, action, key};
    pendingID = id;
    busy = true;
    say(std::string(), id);

    std::optional<ChatLottery> lottery;
    std::optional<std::string> replyMessage;
    std::exception_ptr failure;
    try {
        URL url = lotteryCallURL(*client, "/api/portal/lotteries/" + std::to_string(id) + "/" + action);
        JSON body = JSON::object();
        body["requestKey"] = key;
        JSON reply = co_await client->request(url, "POST", std::move(body));
        // The member state was reset during the wait, so the result must not reach `items` or
        // `message`.
        if (revision_ != revision) {
            busy = false;
            co_return std::nullopt;
        }
        lottery = decodeActionReply(reply, replyMessage);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (revision_ != revision) {
            busy = false;
            co_return std::nullopt;
        }
        // Other failures, such as a lost connection or a reply that doesn't decode, leave the
        // outcome unknown. The key is kept, and the next refresh asks about it.
        if (isDefinitiveLotteryRefusal(failure)) clearPending();
        say(platform::errorText(failure, "未知错误"), id);
        busy = false;
        co_return std::nullopt;
    }
    clearPending();
    say(replyMessage.value_or("已完成"), id);
    // Replaces the matching row in place, so its position is kept; a lottery that isn't listed
    // isn't added.
    items.modify([&](std::vector<ChatLottery>& list) {
        for (auto& item : list) {
            if (item.id == lottery->id) {
                item = *lottery;
                break;
            }
        }
    });
    if (action == "join") {
        busy = false;
        co_return lottery;
    }
    // `busy` is still set here, so the action counts as running until this call returns.
    co_await refresh(client, true);
    busy = false;
    if (revision_ != revision) co_return std::nullopt;
    co_return lottery;
}

// A missing "lottery" is decoded as an empty object, which fails on its required keys. perform()
// therefore treats such a reply as a failure and not as a success. `replyMessage` is left
// untouched unless "message" is text.
ChatLottery LotteryModel::decodeActionReply(const JSON& reply, std::optional<std::string>& replyMessage) {
    static const JSON emptyObject = JSON::object();
    ChatLottery lottery = decodeChatLottery(lotteryReplyMember(reply, "lottery", emptyObject));
    const JSON* text = platform::jsonMember(reply, "message");
    if (text && text->is_string()) replyMessage = text->get<std::string>();
    return lottery;
}

// Touches no model state, so it works beside a running action and needs no revision check.
Task<ChatLottery> LotteryModel::fetch(std::int64_t id, std::shared_ptr<PortalClient> client) {
    URL url = lotteryCallURL(*client, "/api/portal/lotteries/" + std::to_string(id));
    JSON reply = co_await client->request(url, "GET", std::nullopt);
    std::optional<std::string> ignored;
    co_return decodeActionReply(reply, ignored);
}

// revision_ turns away the replies still on their way, while resets_ lets a new refresh start
// before the old one has ended. Clearing lastRefresh_ lifts the 8 s limit for it.
void LotteryModel::reset() {
    ++revision_;
    ++resets_;
    items = std::vector<ChatLottery>();
    say(std::string(), std::nullopt);
    pending_.reset();
    pendingID = std::nullopt;
    busy = false;
    lastRefresh_.reset();
}

// A relative reference takes the base's scheme, so it passes only when the base is https. The
// query isn't compared: "/api/lottery-form/poster?id=3" keeps its query.
std::optional<URL> lotteryPosterURL(std::string_view reference, const URL& base) {
    auto url = URL::parse(reference, base);
    if (!url) return std::nullopt;
    if (url->scheme() != std::optional<std::string>("https")) return std::nullopt;
    if (url->host() != base.host() || url->port() != base.port()) return std::nullopt;
    if (url->user() || url->password()) return std::nullopt;
    if (url->path() != "/api/lottery-form/poster") return std::nullopt;
    return url;
}

std::optional<URL> lotteryGroupURL(std::string_view link) {
    auto components = platform::URLComponents::parse(link);
    if (!components) return std::nullopt;
    if (components->scheme() != std::optional<std::string>("https")) return std::nullopt;
    auto host = components->host();
    if (!host || platform::lowercased(*host) != LotteryModel::telegramLinkHost) return std::nullopt;
    if (components->user() || components->password() || components->port()) return std::nullopt;
    // "/" has size 1 and is refused; "/a" is the shortest path that passes.
    if (components->path().size() < 2) return std::nullopt;
    return components->url();
}

// Unlike the poster check, this follows the base's scheme and doesn't insist on https. A query
// doesn't affect the result.
bool isLotteryCreatePage(const URL& url, const URL& base) {
    return url.scheme() == base.scheme() && url.host() == base.host() && url.port() == base.port() &&
           url.path() == "/lottery/create" && !url.user() && !url.password();
}

}  // namespace varnu
