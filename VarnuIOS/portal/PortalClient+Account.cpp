// The session, sign-in and wallet calls of PortalClient.
#include <nlohmann/json.hpp>

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextFormat.h"
#include "Platform/Foundation/URLComponents.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/model/portal/PortalJSONReaders.h"
#include "VarnuIOS/model/portal/PortalMutationResult.h"
#include "VarnuIOS/model/portal/PortalParsers.h"
#include "VarnuIOS/model/portal/PortalProfile.h"
#include "VarnuIOS/model/portal/PortalTransferPreview.h"
#include "VarnuIOS/model/portal/TelegramChallenge.h"
#include "VarnuIOS/model/portal/TelegramStatus.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalError.h"

namespace varnu {

using namespace platform;

namespace {

constexpr PortalRequestFlags withoutCSRF{false, true, true, true};

std::string mutationMessage(const JSON& reply, const char* key, const char* fallback) {
    const JSON* result = jsonObjectOrNull(jsonValue(reply, "result"));
    if (!result) return fallback;
    return jsonString(jsonValue(*result, key), fallback);
}

}  // namespace

platform::UserDefaults& PortalClient::profileDefaults() const {
    return options_.defaults ? *options_.defaults : platform::UserDefaults::standard();
}

std::string PortalClient::locale() const { return options_.locale.empty() ? currentLocaleIdentifier() : options_.locale; }

Task<JSON> PortalClient::send(std::string_view path, std::string method, std::optional<JSON> body, RequestFlags flags) {
    URL url = endpoint(path);  // a URL that cannot be formed sends nothing
    co_return co_await request(std::move(url), std::move(method), std::move(body), flags);
}

Task<PortalProfile> PortalClient::fetchSession() {
    JSON reply = co_await send("/api/portal/session", "GET", std::nullopt);
    co_await resumeOn(executor_);
    takeCsrfToken(jsonString(jsonValue(reply, "csrfToken"), csrfToken_));
    co_return parseProfile(reply, origin_, profileDefaults());
}

Task<std::pair<std::string, std::int64_t>> PortalClient::startLogin(std::string uid) {
    JSON body = {{"varnuUid", uid}};
    JSON reply = co_await send("/api/portal/auth/start", "POST", std::move(body), withoutCSRF);
    std::pair<std::string, std::int64_t> started;
    started.first = jsonString(jsonValue(reply, "displayName"), std::string_view("Varnu 用户"));
    started.second = jsonInt64(jsonValue(reply, "expiresIn"), 300);
    co_return started;
}

Task<PortalProfile> PortalClient::verifyLogin(std::string uid, std::string code) {
    JSON body = {{"varnuUid", uid}, {"code", code}};
    JSON reply = co_await send("/api/portal/auth/verify", "POST", std::move(body), withoutCSRF);
    co_await resumeOn(executor_);
    takeCsrfToken(jsonString(jsonValue(reply, "csrfToken"), ""));
    co_return parseProfile(reply, origin_, profileDefaults());
}

Task<TelegramChallenge> PortalClient::startTelegramLogin() {
    JSON reply = co_await send("/api/portal/auth/tg/start", "POST", JSON::object(), withoutCSRF);
    co_return parseTelegramChallenge(reply);
}

Task<TelegramStatus> PortalClient::telegramLoginStatus(std::string challenge) {
    URLComponents components(baseURL_);
    components.setPath("/api/portal/auth/tg/status");
    components.setQueryItems(std::vector<URLQueryItem>{{"challenge", challenge}});
    auto url = components.url();
    if (!url) throw PortalError::invalidResponse();
    JSON reply = co_await request(*url, "GET", std::nullopt);
    co_await resumeOn(executor_);
    TelegramStatus status = parseTelegramStatus(reply, origin_);
    if (status.status == "confirmed") takeCsrfToken(jsonString(jsonValue(reply, "csrfToken"), ""));
    co_return status;
}

Task<PortalProfile> PortalClient::fetchWallet() {
    JSON reply = co_await send("/api/portal/wallet", "GET", std::nullopt);
    co_return parseProfile(reply, origin_, profileDefaults());
}

Task<PortalMutationResult> PortalClient::dailyCheckIn() {
    JSON body = {{"requestKey", makeRequestKey()}};
    JSON reply = co_await send("/api/portal/daily-checkin", "POST", std::move(body));
    co_return PortalMutationResult{parseProfile(reply, origin_, profileDefaults()),
                                   mutationMessage(reply, "message", "签到成功")};
}

Task<PortalMutationResult> PortalClient::exchange(std::string direction, std::int64_t amount, std::string requestKey) {
    if (requestKey.empty()) requestKey = makeRequestKey();
    JSON body = {{"direction", direction}, {"amount", amount}, {"requestKey", requestKey}};
    JSON reply = co_await send("/api/portal/exchanges", "POST", std::move(body));
    co_return PortalMutationResult{parseProfile(reply, origin_, profileDefaults()),
                                   mutationMessage(reply, "text", "兑换完成")};
}

Task<PortalTransferPreview> PortalClient::previewTransfer(std::string uid, std::int64_t amount) {
    JSON body = {{"varnuUid", uid}, {"amount", amount}};
    JSON reply = co_await send("/api/portal/transfers/preview", "POST", std::move(body));
    co_return parseTransferPreview(reply, uid, amount);
}

Task<PortalMutationResult> PortalClient::confirmTransfer(PortalTransferPreview preview, std::string requestKey) {
    if (requestKey.empty()) requestKey = makeRequestKey();
    JSON body = {{"confirmationToken", preview.confirmationToken}, {"requestKey", requestKey}};
    JSON reply = co_await send("/api/portal/transfers", "POST", std::move(body));
    std::string name = preview.recipientName;
    std::int64_t amount = preview.amount;
    if (const JSON* result = jsonObjectOrNull(jsonValue(reply, "result"))) {
        if (const JSON* recipient = jsonObjectOrNull(jsonValue(*result, "recipient"))) {
            name = jsonString(jsonValue(*recipient, "displayName"), name);
        }
        if (auto given = jsonNumberInt64(jsonValue(*result, "amount"))) amount = *given;
    }
    std::string message = "已向 " + name + " 转赠 " + formattedInteger(amount, locale()) + " 银元";
    co_return PortalMutationResult{parseProfile(reply, origin_, profileDefaults()), std::move(message)};
}

}  // namespace varnu
