// The lobby chat of AppModel: the refresh of the public room into the shared timeline, the send of
// the draft with its two commands, the result of a send, and the media send.
#include <algorithm>
#include <utility>

#include "Platform/Combine/PublishedChange.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/WallElapsed.h"
#include "Platform/System/NotificationCenter.h"
#include "VarnuIOS/model/chat/ChatMediaReference.h"
#include "VarnuIOS/model/chat/ChatMessageBody.h"
#include "VarnuIOS/model/chat/PortalChatTimelineStore.h"
#include "VarnuIOS/portal/PortalError.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using platform::Task;

using platform::setChanged;

namespace {

constexpr int lobbyPageSize = 80;
constexpr double fullRefreshAfterSeconds = 30;

}  // namespace

Task<void> AppModel::refreshChat(std::int64_t after, bool showsProgress) {
    const platform::UUID generation = timeline_->generation;
    if (chatRefreshInFlight && chatRefreshGeneration_ == generation) co_return;
    chatRefreshInFlight = true;
    chatRefreshGeneration_ = generation;
    if (showsProgress) chatRefreshing = true;
    if (after == 0 && !chatHasLoaded.get()) chatLoadFailed = false;
    const platform::Date started = platform::Date::fromSystemClock(clock_->now());
    const bool full = after == 0 ||
                      platform::wallSecondsElapsed(chatLastFullRefresh, started) >= fullRefreshAfterSeconds;

    std::optional<PortalChatSnapshot> answer;
    std::exception_ptr failure;
    try {
        answer = co_await client_->fetchChatMessages(full ? 0 : chatLobbyCursor, lobbyPageSize, std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    const bool current = timeline_->generation == generation && !platform::isCancelled();
    if (answer && current) {
        if (full) chatLastFullRefresh = platform::Date::fromSystemClock(clock_->now());
        chatLobbyCursor = std::max(chatLobbyCursor, answer->lastMessageID);
        setChanged(chat, timeline_->merge(std::move(*answer)).lobbyView());
        setChanged(chatHasLoaded, true);
        setChanged(chatLoadFailed, false);
        // The room answers again: what its failure said no longer holds.
        clearOwnError(ErrorLineOwner::chatRefresh);
    } else if (failure && current && !platform::isCancellation(failure)) {
        if (handleAuthExpiry(failure)) {
            chatLoadFailed = false;
        } else {
            if (!chatHasLoaded.get()) chatLoadFailed = true;
            showOwnError(ErrorLineOwner::chatRefresh, platform::localizedDescription(failure));
        }
    }
    if (chatRefreshGeneration_ == generation) {
        chatRefreshInFlight = false;
        setChanged(chatRefreshing, false);
    }
}

platform::NotificationCenter& AppModel::notificationCenter() const {
    return services_.notificationCenter ? *services_.notificationCenter : platform::NotificationCenter::defaultCenter();
}

namespace {
// What stays of the draft once `pressed` has gone: the keys typed after it, when the draft still
// begins with it; nothing otherwise, as a sent draft is cleared.
std::string draftAfterSending(const std::string& draft, const std::string& pressed) {
    return draft.starts_with(pressed) ? draft.substr(pressed.size()) : std::string();
}
}  // namespace

Task<void> AppModel::sendChatDraft() { co_await sendChatDraft(chatDraft.get()); }

Task<void> AppModel::sendChatDraft(std::string pressed) {
    const std::string text = platform::trimmingWhitespaceAndNewlines(pressed);
    if (text.empty()) co_return;
    if (platform::lowercased(text) == "/lottery") {
        // Works while a send runs too: it only opens the lottery centre.
        chatDraft = draftAfterSending(chatDraft.get(), pressed);
        notificationCenter().post(std::string(LotteryModel::openLottery));
        co_return;
    }
    // A send of the member who left holds back no send of the next.
    const platform::UUID generation = timeline_->generation;
    if (chatSendInFlight && chatSendGeneration_ == generation) co_return;
    std::optional<PortalGameChatRoom> room;
    std::int64_t replyID = 0;
    if (const auto& target = chatReplyTarget.get()) {
        room = target->gameRoom();
        replyID = target->id;
    }
    chatSendInFlight = true;
    chatSendGeneration_ = generation;
    chatSending = true;
    const auto sendEnded = [this, generation] {
        if (chatSendGeneration_ != generation) return;
        chatSendInFlight = false;
        chatSending = false;
    };

    const auto words = platform::splitAtWhitespace(text);
    if (!words.empty() && platform::lowercased(words.front()) == "/red") {
        const bool created = co_await handleRedPacketCommand(text);
        if (created && timeline_->generation == generation) {
            chatDraft = draftAfterSending(chatDraft.get(), pressed);
            chatReplyTarget = std::nullopt;
        }
        sendEnded();
        co_return;
    }

    std::optional<PortalChatSendResult> result;
    std::exception_ptr failure;
    const std::string key = requestKeyFor(pendingChatTextKey_, text + "|" + std::to_string(replyID));
    try {
        result = co_await forSameMember(client_->sendChatMessage(text, replyID, room, key));
    } catch (...) {
        failure = std::current_exception();
    }
    const bool settled = result || (failure && portalAnswered(failure));
    if (settled && pendingChatTextKey_ && pendingChatTextKey_->second == key) pendingChatTextKey_.reset();
    // The draft and the reply target stay, so the member can send again.
    if (failure && !platform::isCancelled() && !platform::isCancellation(failure) && !handleAuthExpiry(failure))
        showOwnError(ErrorLineOwner::chatSend, platform::localizedDescription(failure));
    if (result && timeline_->generation == generation) {
        clearOwnError(ErrorLineOwner::chatSend);
        chatDraft = draftAfterSending(chatDraft.get(), pressed);
        chatReplyTarget = std::nullopt;
        co_await applyChatSendResult(std::move(*result));
    }
    sendEnded();
}

Task<void> AppModel::applyChatSendResult(PortalChatSendResult result) {
    const platform::UUID generation = timeline_->generation;
    chat = timeline_->merge(std::move(result.chat)).lobbyView();
    chatScrollRequest = platform::UUID();
    if (result.randomDrop) presentRandomDrop(result.randomDrop);
    if (result.transfer && !result.transfer->message.empty()) noticeMessage = result.transfer->message;
    if (!result.transfer && !result.randomDrop) co_return;
    const std::uint64_t ticket = beginProfileRead();
    try {
        PortalProfile wallet = co_await client_->fetchWallet();
        if (timeline_->generation == generation) applyReadProfile(ticket, std::move(wallet));
    } catch (...) {
        // Best effort: the balance is brought up to date by the next profile refresh.
    }
}

Task<bool> AppModel::sendChatMedia(ChatOutgoingMedia media) {
    if (!ChatMediaReference::parse(media.text)) co_return false;
    // The send body keeps 240 characters; a longer marker would arrive cut (a broken marker, or a
    // shorter path naming another picture), so it is not sent at all.
    if (platform::graphemeCount(media.text) > chatTextLimit) co_return false;
    const platform::UUID generation = timeline_->generation;
    std::optional<PortalGameChatRoom> room;
    std::int64_t replyID = 0;
    if (media.reply) {
        room = media.reply->gameRoom();
        replyID = media.reply->id;
    }
    std::optional<PortalChatSendResult> result;
    std::exception_ptr failure;
    try {
        result = co_await forSameMember(client_->sendChatMessage(media.text, replyID, room, media.requestKey));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!platform::isCancelled() && !platform::isCancellation(failure) && !handleAuthExpiry(failure)) {
            showOwnError(ErrorLineOwner::chatSend, platform::localizedDescription(failure));
        }
        co_return false;
    }
    if (timeline_->generation != generation) co_return false;
    // A message that went answers the failure of the one that did not, a line's or a picture's.
    clearOwnError(ErrorLineOwner::chatSend);
    co_await applyChatSendResult(std::move(*result));
    const auto& target = chatReplyTarget.get();
    const bool answered = (!target && !media.reply) || (target && media.reply && target->id == media.reply->id);
    if (answered) chatReplyTarget = std::nullopt;
    co_return true;
}

}  // namespace varnu
