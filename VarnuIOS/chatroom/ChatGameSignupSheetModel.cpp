/*
 * Runs one member's sign-up for one round: a polling loop keeps the shown status fresh, and a
 * confirmed attempt re-reads the round, submits it and opens the game. The two paths share `busy`:
 * while it is set, polling starts no read and a reading already under way is discarded. Account
 * and cancellation are checked again after network awaits, because either can change while the
 * coroutine is suspended.
 */
#include "VarnuIOS/chatroom/ChatGameSignupSheetModel.h"

#include <chrono>

#include "Platform/Concurrency/Sleep.h"
#include "VarnuIOS/model/chat/ChatSignupRules.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalError.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using platform::Task;

namespace {

// Decides whether the request key may be dropped. A 403 gives true; a 409, a 500 or an error
// without a server status gives false, since the sign-up may still have gone through.
bool refusedDefinitively(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const PortalError& portal) {
        if (!portal.isServer()) return false;
        const int s = portal.statusCode();
        return s == 400 || s == 401 || s == 403 || s == 404 || s == 410 || s == 429;
    } catch (...) {
        return false;
    }
}

}  // namespace

ChatGameSignupSheetModel::ChatGameSignupSheetModel(ChatGameSignup n, std::shared_ptr<PortalClient> c, std::int64_t o)
    : notice(n), client(std::move(c)), owner(o) {}

bool ChatGameSignupSheetModel::isCurrentOwner() const {
    auto app = app_.lock();
    return owner > 0 && app && app->profile.get() && app->profile.get()->account.id == owner;
}

bool ChatGameSignupSheetModel::stillCurrent() const { return isCurrentOwner() && !platform::isCancelled(); }

// Text that does not parse as a stake counts as out of range.
bool ChatGameSignupSheetModel::isAmountValid(const std::optional<SignupAmountRange>& range) const {
    if (!range) return true;
    auto stake = parseSignupStake(amountText.get());
    return stake && range->contains(*stake);
}

void ChatGameSignupSheetModel::confirmSignup() {
    auto app = app_.lock();
    if (busy.get() || !app || !isCurrentOwner()) return;
    const auto& current = status.get();
    if (!current || !current->canJoin || !isAmountValid(current->amountRange)) return;
    // Set before the spawn, so a second tap returns at the guard above even if the task has not
    // started yet.
    busy = true;
    feedback = std::string();
    // The task's own reference keeps the model alive until the attempt ends, even if the sheet
    // lets go of it.
    auto self = shared_from_this();
    operation_ = platform::spawn(app->executor(), [self]() -> Task<void> { co_await self->performSignup(); });
}

Task<void> ChatGameSignupSheetModel::performSignup() {
    auto finish = [this] {
        // Cleared before reload(), because the restarted poll skips its first read while `busy` is
        // set.
        busy = false;
        reload();
    };
    std::exception_ptr failure;
    bool failed = false;
    try {
        SignupStatus fresh = co_await client->signupStatus(notice);
        if (!stillCurrent()) {
            finish();
            co_return;
        }
        status = fresh;
        // The round may have closed or changed its range since the tap, so the fresh reading
        // decides.
        if (!fresh.canJoin || !isAmountValid(fresh.amountRange)) {
            finish();
            co_return;
        }
        // A key left by an uncertain attempt is reused, not replaced.
        if (!retryKey.get()) retryKey = PortalClient::makeRequestKey();
        if (!stillCurrent()) {
            finish();
            co_return;
        }
        std::optional<std::int64_t> stake;
        if (fresh.amountRange) stake = parseSignupStake(amountText.get());
        const std::string key = *retryKey.get();
        co_await client->submitSignup(notice, key, owner, stake);
    } catch (...) {
        failure = std::current_exception();
        failed = true;
    }
    if (failed) {
        if (stillCurrent()) {
            if (refusedDefinitively(failure)) retryKey = std::nullopt;
            feedback = portalErrorDescription(failure);
        }
        finish();
        co_return;
    }
    if (!stillCurrent()) {
        finish();
        co_return;
    }
    retryKey = std::nullopt;
    status = SignupStatus{std::string(SignupStatus::joinedText), false, true, std::nullopt};
    openGame = true;
    if (auto app = app_.lock()) co_await app->refreshProfile(true);
    finish();
}

Task<void> ChatGameSignupSheetModel::refreshStatus() {
    std::optional<SignupStatus> reading;
    std::exception_ptr failure;
    try {
        reading = co_await client->signupStatus(notice);
    } catch (...) {
        failure = std::current_exception();
    }
    // An attempt may have begun during the await; its status must not be overwritten by this older
    // reading.
    if (!stillCurrent() || busy.get()) co_return;
    if (reading) status = std::move(*reading);
    else status = SignupStatus{std::string(readFailurePrefix) + portalErrorDescription(failure), false, false, std::nullopt};
}

Task<void> ChatGameSignupSheetModel::pollStatus() {
    for (;;) {
        if (!stillCurrent()) co_return;
        if (!busy.get() && !openGame.get()) co_await refreshStatus();
        auto app = app_.lock();
        if (!app) co_return;
        try {
            // `app` is held across the sleep, so its clock outlives the wait.
            co_await platform::sleepFor(app->clock(), std::chrono::seconds(3));
        } catch (const platform::CancellationError&) {
            co_return;
        }
    }
}

bool ChatGameSignupSheetModel::ownerChanged() {
    if (isCurrentOwner()) return false;
    operation_.cancel();
    openGame = false;
    return true;
}

}  // namespace varnu
