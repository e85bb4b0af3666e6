// Wallet actions of AppModel: profile refreshes (loud, quiet, from the session), the balance
// text, the daily check-in, the exchange and the two-step silver transfer.
#include <exception>
#include <optional>
#include <utility>

#include "Platform/Concurrency/CancellationError.h"
#include "VarnuIOS/model/portal/PortalMutationResult.h"
#include "VarnuIOS/portal/PortalError.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using platform::Task;

Task<void> AppModel::refreshProfile(bool silently) {
    const std::uint64_t ticket = beginProfileRead();
    try {
        PortalProfile loaded = co_await forSameMember(client_->fetchWallet());
        applyReadProfile(ticket, std::move(loaded));
    } catch (...) {
        auto error = std::current_exception();
        if (platform::isCancelled() || platform::isCancellation(error) || handleAuthExpiry(error)) co_return;
        if (!silently) showOwnError(ErrorLineOwner::profileRead, platform::localizedDescription(error));
    }
}

Task<void> AppModel::refreshProfileQuietly() {
    // Only brings the balance up to date after a game action: a failed fetch keeps the member's
    // profile (clearing it would reset the chat, avatar and drop state of a signed-in member).
    const std::uint64_t ticket = beginProfileRead();
    try {
        PortalProfile loaded = co_await forSameMember(client_->fetchWallet());
        applyReadProfile(ticket, std::move(loaded));
    } catch (...) {
    }
}

Task<void> AppModel::refreshSessionProfile() {
    if (phase.get() != AppPhase::authenticated || !profile.get()) co_return;
    const std::int64_t accountID = profile.get()->account.id;
    std::optional<PortalProfile> loaded;
    const std::uint64_t ticket = beginProfileRead();
    try {
        loaded = co_await client_->fetchSession();
    } catch (...) {
        co_return;
    }
    if (platform::isCancelled() || phase.get() != AppPhase::authenticated || !profile.get() ||
        profile.get()->account.id != accountID) {
        co_return;
    }
    applyReadProfile(ticket, std::move(*loaded));
}

std::string AppModel::balanceText() const {
    if (!profile.get()) return "—";
    return formatAmount(profile.get()->wallet.balance);
}

Task<void> AppModel::dailyCheckIn() {
    if (busy.get() || (profile.get() && profile.get()->dailyCheckIn.checkedIn)) co_return;
    co_await accountAction_.run([&]() -> Task<void> {
        PortalMutationResult result = co_await forSameMember(client_->dailyCheckIn());
        setProfile(std::move(result.profile));
        noticeMessage = result.message;
    });
}

std::string AppModel::requestKeyFor(std::optional<std::pair<std::string, std::string>>& pending, const std::string& what) {
    if (!pending || pending->first != what) pending = std::make_pair(what, PortalClient::makeRequestKey());
    return pending->second;
}

template <class Body>
Task<void> AppModel::settlingRequestKey(std::optional<std::pair<std::string, std::string>>& pending, Body& body) {
    try {
        co_await body();
    } catch (...) {
        // A refusal the portal answered settles the operation. An unreadable reply, a lost one
        // or a 5xx does not: a gateway's 502 or 504 may stand for a transfer the portal made, so
        // the next press sends the same key and the portal carries it out at most once.
        if (portalAnswered(std::current_exception())) pending.reset();
        throw;
    }
    pending.reset();
}

Task<void> AppModel::exchange(std::string direction, std::string amountText) {
    if (busy.get()) co_return;  // a second press before the screen disabled its button
    auto amount = parseWholeNumber(amountText);
    if (!amount || *amount <= 0) {
        errorMessage = std::string("请输入有效的兑换数量");
        co_return;
    }
    co_await accountAction_.run([&]() -> Task<void> {
        const std::string key = requestKeyFor(pendingExchangeKey_, direction + "|" + std::to_string(*amount));
        auto send = [&]() -> Task<void> {
            PortalMutationResult result = co_await forSameMember(client_->exchange(direction, *amount, key));
            setProfile(std::move(result.profile));
            noticeMessage = result.message;
        };
        co_await settlingRequestKey(pendingExchangeKey_, send);
    });
}

Task<void> AppModel::previewTransfer(std::string uid, std::string amountText) {
    if (busy.get()) co_return;  // a second press before the screen disabled its button
    auto recipient = parseWholeNumber(uid);
    if (!recipient || *recipient <= 0) {
        errorMessage = std::string("请输入有效的收款 UID");
        co_return;
    }
    auto amount = parseWholeNumber(amountText);
    if (!amount || *amount < 100) {
        errorMessage = std::string("转赠金额最低 100 银元");
        co_return;
    }
    co_await accountAction_.run([&]() -> Task<void> {
        PortalTransferPreview preview = co_await forSameMember(client_->previewTransfer(uid, *amount));
        transferPreview = std::move(preview);
    });
}

Task<void> AppModel::confirmTransfer() {
    // A second press (a double click on a busy device reaches the model before the screen has
    // disabled the button) would send the confirmation again while the first is on its way.
    if (busy.get() || !transferPreview.get()) co_return;
    co_await accountAction_.run([&]() -> Task<void> {
        PortalTransferPreview preview = *transferPreview.get();
        const std::string key = requestKeyFor(pendingTransferKey_, preview.confirmationToken);
        auto send = [&]() -> Task<void> {
            PortalMutationResult result = co_await forSameMember(client_->confirmTransfer(preview, key));
            setProfile(std::move(result.profile));
            transferPreview = std::nullopt;
            noticeMessage = result.message;
        };
        co_await settlingRequestKey(pendingTransferKey_, send);
    });
}

}  // namespace varnu
