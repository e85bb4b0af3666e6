// Dice bet submission: one bet per request, 30 s between the bets of a selection, and the status
// poll that settles a bet whose reply was lost in transport.
#include <nlohmann/json.hpp>

#include <chrono>

#include "Platform/Concurrency/Sleep.h"
#include "Platform/Foundation/ErrorText.h"
#include "Platform/Foundation/JSONReaders.h"
#include "Platform/Foundation/URLComponents.h"
#include "Platform/Network/URLError.h"
#include "VarnuIOS/model/portal/PortalDiceBet.h"
#include "VarnuIOS/model/portal/PortalDiceBetOutcome.h"
#include "VarnuIOS/model/portal/PortalDiceKind.h"
#include "VarnuIOS/model/portal/PortalJSONReaders.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalError.h"

namespace varnu {

using namespace platform;
using namespace std::chrono_literals;

namespace {

constexpr auto waitBetweenBets = 30s;
constexpr auto waitBeforePoll = 1500ms;
constexpr int largestPollCount = 40;
constexpr const char* notFoundCode = "dice_request_not_found";

std::string summary(std::int64_t successes, std::int64_t skips, std::size_t betCount) {
    std::string text = "下注完成：成功 " + std::to_string(successes) + " 项，跳过 " + std::to_string(skips) + " 项";
    if (betCount >= 2) text += "；多选下注已按每项 30 秒间隔提交";
    return text;
}

}  // namespace

Task<PortalDiceBetOutcome> PortalClient::submitDiceBets(std::vector<PortalDiceBet> bets) {
    std::int64_t successes = 0;
    std::int64_t skips = 0;
    for (std::size_t index = 0; index < bets.size(); ++index) {
        if (index > 0) co_await sleepFor(*clock_, waitBetweenBets);
        std::exception_ptr failure;
        try {
            PortalDiceBetOutcome outcome = co_await placeDiceBet(bets[index].kind, bets[index].amount);
            successes += outcome.successCount;
            skips += outcome.skippedCount;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (successes == 0 && skips == 0) std::rethrow_exception(failure);
            PortalDiceBetOutcome partial;
            partial.successCount = successes;
            partial.skippedCount = skips;
            partial.message = summary(successes, skips, bets.size()) + "；后续提交失败：" +
                              platform::errorText(failure, {});
            co_return partial;
        }
    }
    PortalDiceBetOutcome total;
    total.successCount = successes;
    total.skippedCount = skips;
    total.message = summary(successes, skips, bets.size());
    co_return total;
}

Task<PortalDiceBetOutcome> PortalClient::placeDiceBet(PortalDiceKind kind, std::int64_t amount) {
    std::string key = makeRequestKey();
    JSON bet = {{"kind", std::string(rawValue(kind))}, {"amount", amount}};
    JSON body = {{"requestKey", key}, {"bets", JSON::array({bet})}};
    try {
        JSON reply = co_await send("/api/portal/dice/bets", "POST", std::move(body));
        co_return PortalDiceBet::outcome(reply);
    } catch (const URLError& error) {
        if (error.code() == URLError::cancelled) throw;
    }
    // The reply was lost: ask the portal what became of the bet with its key.
    co_return co_await awaitDiceBetStatus(key);
}

Task<PortalDiceBetOutcome> PortalClient::awaitDiceBetStatus(std::string requestKey) {
    URLComponents components(baseURL_);
    components.setPath("/api/portal/dice/bets/status");
    components.setQueryItems(std::vector<URLQueryItem>{{"requestKey", requestKey}});
    auto url = components.url();
    if (!url) throw PortalError::invalidResponse();

    for (int polls = 0;;) {
        co_await sleepFor(*clock_, waitBeforePoll);
        std::optional<JSON> reply;
        try {
            reply = co_await request(*url, "GET", std::nullopt);
        } catch (const PortalError& error) {
            if (!(error.isServer() && error.code() == notFoundCode)) throw;
        }
        if (reply) {
            auto status = readJSONText(*reply, "status");
            if (status == "complete") co_return PortalDiceBet::outcome(*reply);
            if (status == "failed") {
                const JSON* message = jsonValue(*reply, "error");
                const JSON* code = jsonValue(*reply, "code");
                auto statusCode = jsonNumberInt64(jsonValue(*reply, "statusCode"));
                PortalError failure = PortalError::server(message && message->is_string() ? message->get<std::string>() : "下注请求失败",
                                                          static_cast<int>(statusCode.value_or(409)),
                                                          code && code->is_string() ? code->get<std::string>() : "dice_request_failed");
                if (failure.code() != notFoundCode) throw failure;
            }
        }
        if (++polls >= largestPollCount) {
            throw PortalError::server("提交请求超时，正在确认论坛回复；请刷新当前下注主题", 504, "dice_request_timeout");
        }
    }
}

}  // namespace varnu
