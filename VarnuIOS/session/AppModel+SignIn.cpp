// Sign-in of AppModel: the two input filters, sending and checking the site-inbox code, going back
// to the uid step, and starting and polling a Telegram confirmation.
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/model/portal/TelegramStatus.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using platform::Task;

namespace {

constexpr std::size_t codeLength = 6;
constexpr auto telegramPollPause = std::chrono::milliseconds(1500);

// Every character with a Unicode numeric value, in order (digits of any script, full-width
// digits, fractions, CJK numerals), at most `limit` of them.
std::string numericCharacters(std::string_view text, std::size_t limit) {
    std::u32string kept;
    for (char32_t scalar : platform::unicodeScalars(text)) {
        if (kept.size() >= limit) break;
        if (platform::numericValue(scalar)) kept.push_back(scalar);
    }
    return platform::utf8(kept);
}

std::size_t characterCount(const std::string& text) { return platform::unicodeScalars(text).size(); }

}  // namespace

void AppModel::setUIDInput(std::string_view text) {
    uidInput = varnu::numericCharacters(text, std::u32string::npos);
    errorMessage = std::nullopt;
}

void AppModel::setCodeInput(std::string_view text) {
    codeInput = varnu::numericCharacters(text, codeLength);
    errorMessage = std::nullopt;
}

// Each of the two steps runs once at a time: the window draws the button disabled only once the
// first press has been answered, so a double click's second press may come while the first request
// is on its way, and would send a second code (or a second sign-in).
Task<void> AppModel::sendLoginCode() {
    if (busy.get()) co_return;
    if (uidInput.get().empty()) {
        errorMessage = std::string("请输入 Varnu UID");
        co_return;
    }
    co_await accountAction_.run([&]() -> Task<void> {
        auto started = co_await client_->startLogin(uidInput.get());
        authenticationStep = AuthenticationStep::code;
        loginHint = "验证码已发送给 " + started.first + "，请查看 Varnu 站内信。";
        noticeMessage = std::string("验证码已发送");
    });
}

Task<void> AppModel::verifyLoginCode() {
    if (busy.get()) co_return;
    if (characterCount(codeInput.get()) != codeLength) {
        errorMessage = std::string("请输入 6 位验证码");
        co_return;
    }
    co_await accountAction_.run([&]() -> Task<void> {
        PortalProfile signedIn = co_await client_->verifyLogin(uidInput.get(), codeInput.get());
        completeSignIn(std::move(signedIn), std::string("登录成功"));
    });
}

void AppModel::resetLoginForm() {
    authenticationStep = AuthenticationStep::uid;
    codeInput = std::string();
    loginHint = std::string();
    errorMessage = std::nullopt;
}

Task<void> AppModel::startTelegramLogin() {
    // A second press while the first request is on its way (a double click's, which comes before
    // the window draws the button disabled) would ask a second challenge and poll only that one:
    // the link the screen opened first would confirm nothing.
    if (busy.get()) co_return;
    telegramPollingTask_.cancel();
    co_await accountAction_.run([&]() -> Task<void> {
        TelegramChallenge challenge = co_await client_->startTelegramLogin();
        telegramChallenge = challenge;
        noticeMessage = std::string("请在 Telegram 中确认登录");
        startTelegramPolling(std::move(challenge));
    });
}

void AppModel::startTelegramPolling(TelegramChallenge challenge) {
    telegramPollingTask_ = platform::spawn(*executor_, pollTelegramLogin(weak_from_this(), std::move(challenge)));
}

Task<void> AppModel::pollTelegramLogin(std::weak_ptr<AppModel> weak, TelegramChallenge challenge) {
    // The poll holds the model only while it reads an answer into it: held across the pauses, it
    // would keep a model its owner let go alive (and asking the portal) until the challenge
    // expired, and the release that cancels the poll would never come.
    platform::Clock* clock = nullptr;
    std::shared_ptr<PortalClient> client;
    if (auto self = weak.lock()) {
        clock = self->clock_;
        client = self->client_;
    } else {
        co_return;
    }
    const auto deadline = clock->now() + std::chrono::seconds(challenge.expiresIn);
    while (!platform::isCancelled() && clock->now() < deadline) {
        try {
            co_await platform::sleepFor(*clock, telegramPollPause);
        } catch (const platform::CancellationError&) {
            // An interrupted sleep is ignored; the check below ends the poll.
        }
        if (platform::isCancelled()) co_return;
        std::optional<TelegramStatus> status;
        std::exception_ptr failure;
        try {
            status = co_await client->telegramLoginStatus(challenge.challenge);
        } catch (...) {
            failure = std::current_exception();
        }
        auto self = weak.lock();
        if (!self || platform::isCancelled()) co_return;
        if (failure) {
            self->accountAction_.reportFailure(failure);
            continue;
        }
        if (status->status == "confirmed") {
            if (status->profile) self->completeSignIn(std::move(*status->profile), std::string("Telegram 登录成功"));
            co_return;
        }
        if (status->status == "rejected" || status->status == "expired") {
            self->telegramChallenge = std::nullopt;
            self->errorMessage = status->error.empty() ? std::string("Telegram 登录未完成") : status->error;
            co_return;
        }
    }
    if (platform::isCancelled()) co_return;
    if (auto self = weak.lock()) {
        self->telegramChallenge = std::nullopt;
        self->errorMessage = std::string("Telegram 登录请求已过期，请重新发起");
    }
}

}  // namespace varnu
