// The session half of AppModel: creation, the launch restore, completing a sign-in, the expired
// login, sign-out and the change of member.
#include "VarnuIOS/session/AppModel.h"

#include <utility>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/JSONReaders.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextFormat.h"
#include "VarnuIOS/model/chat/PortalChatTimelineStore.h"

namespace varnu {

using platform::Task;

std::string_view rawValue(AppPhase phase) {
    switch (phase) {
        case AppPhase::loading: return "loading";
        case AppPhase::unauthenticated: return "unauthenticated";
        case AppPhase::authenticated: return "authenticated";
    }
    return "loading";
}

std::shared_ptr<AppModel> AppModel::make(std::shared_ptr<PortalClient> client, AppModelServices services) {
    std::shared_ptr<AppModel> model(new AppModel(std::move(client), std::move(services)));
    model->followChatTimeline();
    // The restore holds the model until it ends; nothing cancels it.
    platform::spawn(*model->executor_, [model]() -> Task<void> { co_await model->restoreSession(); });
    return model;
}

AppModel::AppModel(std::shared_ptr<PortalClient> client, AppModelServices services)
    : lottery(services.clock),
      client_(std::move(client)),
      executor_(services.executor ? services.executor : &platform::mainExecutor()),
      clock_(services.clock ? services.clock : &platform::systemClock()),
      services_(std::move(services)),
      timeline_(services_.chatTimeline ? services_.chatTimeline : PortalChatTimelineStore::shared()) {}

AppModel::~AppModel() {
    telegramPollingTask_.cancel();
    horseRacePollingTask_.cancel();
}

void AppModel::followChatTimeline() {
    std::weak_ptr<AppModel> weak = weak_from_this();
    chatTimelineCancellable_ = timeline_->snapshot.sink([weak](const PortalChatSnapshot& snapshot) {
        // The room's poll merges every second, mostly nothing new: the room is told only of a change.
        if (auto self = weak.lock()) {
            PortalChatSnapshot lobby = snapshot.lobbyView();
            if (!(self->chat.get() == lobby)) self->chat = std::move(lobby);
        }
    });
    // Any write of the error line (another operation's failure, a clear) makes it no longer an
    // operation's own; showOwnError marks it again after its own write.
    errorLineWatch_ = errorMessage.sink([weak](const std::optional<std::string>&) {
        if (auto self = weak.lock()) {
            self->errorLineOwner_ = ErrorLineOwner::other;
            self->errorLineFromChatRoom_ = false;
        }
    });
}

void AppModel::showOwnError(ErrorLineOwner owner, std::string text) {
    errorMessage = std::move(text);
    errorLineOwner_ = owner;  // after the write, which the error line's watch hears
    errorLineFromChatRoom_ = owner == ErrorLineOwner::chatRefresh || owner == ErrorLineOwner::chatSend;
}

void AppModel::clearOwnError(ErrorLineOwner owner) {
    if (errorLineOwner_ == owner) errorMessage = std::nullopt;
}

Task<void> AppModel::restoreSession() {
    std::optional<PortalProfile> restored;
    try {
        restored = co_await client_->fetchSession();
    } catch (...) {
        // Expired, missing, offline or cancelled alike: the sign-in screen, with no message.
        restored.reset();
    }
    if (restored) {
        completeSignIn(std::move(*restored), std::nullopt);
    } else {
        phase = AppPhase::unauthenticated;
    }
}

void AppModel::completeSignIn(PortalProfile signedIn, std::optional<std::string> notice) {
    setProfile(std::move(signedIn));
    phase = AppPhase::authenticated;
    if (services_.scheduleBackgroundRefresh) services_.scheduleBackgroundRefresh();
    // A Telegram poll still waiting would later sign in again (possibly another account) or set
    // its expiry error on this session: a completed sign-in ends it.
    telegramPollingTask_.cancel();
    authenticationStep = AuthenticationStep::uid;
    codeInput = std::string();
    telegramChallenge = std::nullopt;
    errorMessage = std::nullopt;
    noticeMessage = std::move(notice);
}

bool AppModel::handleAuthExpiry(const std::exception_ptr& error) {
    if (!PortalClient::isAuthRequired(error)) return false;
    const bool signedIn = profile.get().has_value();
    setProfile(std::nullopt);
    if (signedIn) {
        // The ended session's drops go with it, as at a sign-out: a card still on screen would
        // come back over the next member's shell, and the keys it saw would hold back theirs.
        chatLoadFailed = false;
        randomDropNotice = std::nullopt;
        handledRandomDropEventKeys.clear();
    }
    phase = AppPhase::unauthenticated;
    authenticationStep = AuthenticationStep::uid;
    codeInput = std::string();
    loginHint = std::string();
    gameLobby = std::map<PortalGameKind, PortalGameSnapshot>();
    gameLobbyError = std::nullopt;
    noticeMessage = std::nullopt;
    errorMessage = std::string(authExpiredMessage);
    return true;
}

void AppModel::showPlayFailure(platform::Published<std::optional<std::string>>& line, const std::exception_ptr& error) {
    if (platform::isCancellation(error)) return;
    handleAuthExpiry(error);
    line = platform::localizedDescription(error);
}

void AppModel::endPlayRequest(platform::Published<bool>& busy, std::uint64_t generation) {
    if (memberGeneration_ == generation) busy = false;
}

Task<void> AppModel::logout() {
    lottery.reset();
    telegramPollingTask_.cancel();
    horseRacePollingTask_.cancel();
    horseRacePollingTask_ = {};
    if (services_.cancelBackgroundRefresh) services_.cancelBackgroundRefresh();
    try {
        co_await client_->logout();
    } catch (...) {
        // Its outcome is not examined: the local state is cleared regardless.
    }
    setProfile(std::nullopt);
    phase = AppPhase::unauthenticated;
    authenticationStep = AuthenticationStep::uid;
    uidInput = std::string();
    codeInput = std::string();
    errorMessage = std::nullopt;
    // The sign-in screen shows the notice line too: the member's last one ("登录成功", a transfer's
    // or a check-in's) would stand under the form for whoever signs in next.
    noticeMessage = std::nullopt;
    timeline_->generation = platform::UUID();
    timeline_->snapshot = PortalChatSnapshot::empty();
    chatLobbyCursor = 0;
    chatHasLoaded = false;
    chatLoadFailed = false;
    chatDraft = std::string();
    chatReplyTarget = std::nullopt;
    randomDropNotice = std::nullopt;
    handledRandomDropEventKeys.clear();
}

void AppModel::setProfile(std::optional<PortalProfile> value) {
    profileShownSince_ = ++profileReadsBegun_;
    assignProfile(std::move(value));
}

bool AppModel::applyReadProfile(std::uint64_t ticket, PortalProfile read) {
    if (ticket < profileShownSince_) return false;
    profileShownSince_ = ticket;
    assignProfile(std::move(read));
    clearOwnError(ErrorLineOwner::profileRead);
    return true;
}

void AppModel::assignProfile(std::optional<PortalProfile> value) {
    std::optional<std::int64_t> before;
    if (profile.get()) before = profile.get()->account.id;
    profile = std::move(value);
    std::optional<std::int64_t> after;
    if (profile.get()) after = profile.get()->account.id;
    if (after && after != pendingKeysOwner_) {
        // Keys still waiting for an answer are the member's who pressed: another member's same
        // press is an operation of its own and gets a fresh key. A sign-out and the same member's
        // return keep them, so a lost transfer sent again is still carried out at most once.
        pendingGameRequestKeys.clear();
        pendingPlayKeys_.clear();
        pendingExchangeKey_.reset();
        pendingTransferKey_.reset();
        pendingChatTextKey_.reset();
        // The game state read for the previous member (their seats, automatic jobs, wheel and
        // horse) is not shown to another one while the new member's loads run; the last
        // snapshots outlive a sign-out only for the member who signed out.
        gameLobby = std::map<PortalGameKind, PortalGameSnapshot>();
        gameLoadErrors = std::map<PortalGameKind, std::string>();
        gameLobbyError = std::nullopt;
        lucky = std::nullopt;
        luckyError = std::nullopt;
        horse = std::nullopt;
        horseError = std::nullopt;
        horseRaceResultNotice = std::nullopt;
        pendingKeysOwner_ = after;
    }
    if (before == after) return;  // the same member (or still nobody): nothing else changes
    ++memberGeneration_;
    resetLobbyChat();
    // The game loads still on their way are the previous member's: the next member's loads are not
    // joined to them and wait for none of them (their ends leave the flags of the next alone).
    gameLobbyRefreshTask_ = {};
    gameRefreshTasks_.clear();
    if (!gameLoading.get().empty()) gameLoading = std::set<PortalGameKind>();
    if (gameLobbyBusy.get()) gameLobbyBusy = false;
    // So are the wheel and horse requests: the next member's wheel and horse load at once.
    if (luckyBusy.get()) luckyBusy = false;
    if (horseBusy.get()) horseBusy = false;
    // And the table and settings actions: the next member's table buttons and requests go at once.
    gameAction_.releaseRunning();
    gameRequestInFlight = false;
    // A previewed transfer is the previous member's: its confirmation token and recipient must
    // not come up on the next member's wallet (the confirmation sheet follows the preview).
    transferPreview = std::nullopt;
}

void AppModel::resetLobbyChat() {
    timeline_->generation = platform::UUID();
    timeline_->snapshot = PortalChatSnapshot::empty();
    chatLobbyCursor = 0;
    chatLastFullRefresh = platform::Date::distantPast();
    chatReplyTarget = std::nullopt;
    chatDraft = std::string();
    chatHasLoaded = false;
    // A send of the member before is no send of the next one's composer.
    chatSendInFlight = false;
    chatSending = false;
}

std::optional<std::int64_t> AppModel::parseWholeNumber(std::string_view text) {
    return platform::parseStrictDecimalInt64(text);
}

std::string AppModel::locale() const {
    return services_.locale.empty() ? platform::currentLocaleIdentifier() : services_.locale;
}

std::string AppModel::formatAmount(std::int64_t amount) const { return platform::formattedInteger(amount, locale()); }

}  // namespace varnu
