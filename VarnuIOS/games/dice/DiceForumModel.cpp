// The dice model's choices, the stakes kept per kind, and its portal operations.
#include "VarnuIOS/games/dice/DiceForumModel.h"

#include <exception>

#include "Platform/Foundation/ErrorText.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/model/portal/PortalDiceAutoBet.h"
#include "VarnuIOS/model/portal/PortalDiceBetOutcome.h"
#include "VarnuIOS/model/portal/PortalNumberText.h"
#include "VarnuIOS/portal/PortalClient.h"

namespace varnu {

using platform::Task;

namespace {

std::string diceAmountKey(PortalDiceKind kind) {
    return std::string(DiceForumModel::amountKeyPrefix) + std::string(rawValue(kind));
}

std::string diceFailureText(const std::exception_ptr& failure) { return platform::errorText(failure, "未知错误"); }

}  // namespace

DiceForumModel::DiceForumModel(std::shared_ptr<PortalClient> client, platform::UserDefaults* defaults)
    : client_(std::move(client)), defaults_(defaults ? defaults : &platform::UserDefaults::standard()) {
    std::map<PortalDiceKind, std::string> stored;
    for (PortalDiceKind kind : allPortalDiceKinds)
        stored[kind] = defaults_->stringForKey(diceAmountKey(kind)).value_or("");
    amounts = std::move(stored);
}

void DiceForumModel::setAmount(const std::string& text, PortalDiceKind kind) {
    // Only what selectedBets() can read is kept, so the field never shows a stake that would be
    // left out of the bet.
    std::string digits = platform::digitsOnly(text, longestAmount);
    amounts.modify([&](auto& all) { all[kind] = digits; });
    defaults_->setString(diceAmountKey(kind), digits);
}

void DiceForumModel::setAutoRounds(const std::string& text) {
    // A rounds text the start could not read would start an unlimited job (0 rounds): a letter or
    // an input method's commit never stays in it.
    autoRounds = platform::digitsOnly(text, longestAmount);
}

std::vector<PortalDiceBet> DiceForumModel::selectedBets() const {
    std::vector<PortalDiceBet> bets;
    for (PortalDiceKind kind : allPortalDiceKinds) {
        if (!enabled->count(kind)) continue;
        auto found = amounts->find(kind);
        auto amount = platform::parseStrictDecimalInt64(found == amounts->end() ? std::string_view()
                                                                                : std::string_view(found->second));
        if (amount && *amount >= 1) bets.push_back({kind, *amount});
    }
    return bets;
}

DiceConfirmation DiceForumModel::confirmation(bool automatic, const std::string& locale) const {
    DiceConfirmation confirmation;
    confirmation.automatic = automatic;
    confirmation.title = automatic ? "确认开始自动下注？" : "确认批量下注？";
    std::string lines;
    std::int64_t total = 0;
    for (const auto& bet : selectedBets()) {
        if (!lines.empty()) lines += "、";
        lines += std::string(rawValue(bet.kind)) + " " + groupedInteger(bet.amount, locale);
        if (__builtin_add_overflow(total, bet.amount, &total)) total = INT64_MAX;
    }
    confirmation.message = lines + "\n总金额 " + groupedInteger(total, locale) + " 银元/轮。操作会在论坛真实回帖。";
    return confirmation;
}

void DiceForumModel::toggle(PortalDiceKind kind) {
    enabled.modify([&](auto& kinds) {
        if (!kinds.erase(kind)) kinds.insert(kind);
    });
}

void DiceForumModel::togglePause(PortalDiceKind kind) {
    autoPauseKinds.modify([&](auto& kinds) {
        if (!kinds.erase(kind)) kinds.insert(kind);
    });
}

void DiceForumModel::dismissMessages() {
    errorMessage = std::nullopt;
    noticeMessage = std::nullopt;
}

void DiceForumModel::begin() {
    ++running_;
    busy = true;
}

void DiceForumModel::end() {
    if (running_ > 0) --running_;
    busy = running_ > 0;
}

Task<void> DiceForumModel::refresh() {
    begin();
    errorMessage = std::nullopt;
    const std::uint64_t changesBefore = autoBetChanges_;
    const bool changingBefore = autoBetChanging_.has_value();
    std::optional<PortalDiceOverview> read;
    std::exception_ptr failure;
    try {
        read = co_await client_->fetchDiceOverview();
    } catch (...) {
        failure = std::current_exception();
    }
    if (read) {
        // The portal may have read the job before a pause or stop it answered meanwhile: the job
        // that answer showed stays (the next refresh reads it afresh).
        if ((changingBefore || autoBetChanging_ || changesBefore != autoBetChanges_) && overview->has_value())
            read->autoBet = overview.get()->autoBet;
        overview = std::move(*read);
    } else {
        errorMessage = diceFailureText(failure);
    }
    end();
}

Task<void> DiceForumModel::placeBets() {
    // A second confirmation while a submission is under way (the button greys out only once the
    // screen has drawn `busy`) would post every bet again.
    if (submitting_) co_return;
    auto bets = selectedBets();
    if (bets.empty()) {
        errorMessage = std::string("请选择下注类型并填写金额");
        co_return;
    }
    submitting_ = true;
    begin();
    std::optional<PortalDiceBetOutcome> outcome;
    std::exception_ptr failure;
    try {
        outcome = co_await client_->submitDiceBets(std::move(bets));
    } catch (...) {
        failure = std::current_exception();
    }
    submitting_ = false;
    if (outcome) {
        noticeMessage = outcome->message;
        co_await refresh();
    } else {
        errorMessage = diceFailureText(failure);
    }
    end();
}

Task<void> DiceForumModel::startAutoBet() {
    if (submitting_ || autoBetChanging_) co_return;
    auto bets = selectedBets();
    if (bets.empty()) {
        errorMessage = std::string("请选择自动下注项目");
        co_return;
    }
    submitting_ = true;
    autoBetChanging_ = "start";
    ++autoBetChanges_;
    begin();
    std::int64_t rounds = platform::parseStrictDecimalInt64(*autoRounds).value_or(0);
    if (rounds > INT32_MAX || rounds < INT32_MIN) rounds = 0;
    std::optional<PortalDiceAutoBet> state;
    std::exception_ptr failure;
    try {
        state = co_await client_->setDiceAutoBet("start", static_cast<int>(rounds), std::move(bets), *autoPauseKinds);
    } catch (...) {
        failure = std::current_exception();
    }
    submitting_ = false;
    ++autoBetChanges_;
    if (state) applyAutoBet(*state);
    else errorMessage = diceFailureText(failure);
    co_await sendNextControls();
    end();
}

Task<void> DiceForumModel::controlAutoBet(std::string action) {
    if (autoBetChanging_) {
        // The buttons are never disabled: a second press comes while the first is on its way. Two
        // requests at once could be answered in either order and leave the job shown as the
        // earlier press left it (paused after a stop).
        if (action == *autoBetChanging_) nextControl_.reset();
        else nextControl_ = std::move(action);
        co_return;
    }
    begin();
    nextControl_ = std::move(action);
    co_await sendNextControls();
    end();
}

Task<void> DiceForumModel::sendNextControls() {
    while (nextControl_) {
        std::string action = std::move(*nextControl_);
        nextControl_.reset();
        autoBetChanging_ = action;
        ++autoBetChanges_;
        std::optional<PortalDiceAutoBet> state;
        std::exception_ptr failure;
        try {
            state = co_await client_->setDiceAutoBet(std::move(action), 0, {}, {});
        } catch (...) {
            failure = std::current_exception();
        }
        ++autoBetChanges_;
        if (state) applyAutoBet(*state);
        else errorMessage = diceFailureText(failure);
    }
    autoBetChanging_.reset();
}

void DiceForumModel::applyAutoBet(const PortalDiceAutoBet& state) {
    if (!overview->has_value()) return;
    overview.modify([&](auto& shown) { shown->autoBet = state; });
}

}  // namespace varnu
