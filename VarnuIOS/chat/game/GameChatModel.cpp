/*
 * Keeps one game room's chat current by polling the portal and merging answers into the shared
 * timeline, and sends messages through the same client. The model is also fed by the timeline's
 * snapshots, which is where it notices an account change. Members can change during any co_await,
 * so the coroutines copy the values they depend on beforehand and compare them afterwards.
 * In-flight flags are tested and set with no suspension in between, which is enough on a single
 * executor.
 */
#include "VarnuIOS/chat/game/GameChatModel.h"
#include "Platform/Combine/PublishedChange.h"

#include <algorithm>
#include <chrono>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/WallElapsed.h"
#include "VarnuIOS/model/chat/ChatMediaReference.h"
#include "VarnuIOS/model/chat/ChatMessageBody.h"
#include "VarnuIOS/model/chat/PortalChatSendResult.h"
#include "VarnuIOS/model/chat/PortalChatTimelineStore.h"
#include "VarnuIOS/portal/PortalClient.h"

namespace varnu {

using platform::Task;

using platform::setChanged;

namespace {

// The limit passed with each read, full or incremental.
constexpr int pageSize = 80;
constexpr double fullReloadAfterSeconds = 30;

// False while `a` is empty, so a model with no room or no subscription matches nothing.
bool sameRoom(const std::optional<PortalGameChatRoom>& a, const PortalGameChatRoom& b) { return a && a->key() == b.key(); }

}  // namespace

// Following is a second step because weak_from_this only works once a shared_ptr owns the model;
// inside the constructor it would yield an empty pointer.
std::shared_ptr<GameChatModel> GameChatModel::make(Services services) {
    std::shared_ptr<GameChatModel> model(new GameChatModel(std::move(services)));
    model->follow();
    return model;
}

GameChatModel::GameChatModel(Services services)
    : timeline_(services.timeline ? services.timeline : PortalChatTimelineStore::shared()),
      clock_(services.clock ? services.clock : &platform::systemClock()),
      executor_(services.executor ? services.executor : &platform::mainExecutor()) {
    // Recorded before following starts, so the first snapshot is not mistaken for an account
    // change.
    accountScope = timeline_->generation;
}

platform::Date GameChatModel::now() const { return platform::Date::fromSystemClock(clock_->now()); }

void GameChatModel::follow() {
    std::weak_ptr<GameChatModel> weak = weak_from_this();
    timelineCancellable_ = timeline_->snapshot.sink([weak](const PortalChatSnapshot& snapshot) {
        if (auto self = weak.lock()) self->apply(snapshot);
    });
}

void GameChatModel::apply(const PortalChatSnapshot& snapshot) {
    // Cursor, reply and draft belong to the previous account. The distant past makes the next poll
    // a full read; the room itself stays selected.
    if (accountScope != timeline_->generation) {
        accountScope = timeline_->generation;
        roomCursor = 0;
        lastFullRefresh = platform::Date::distantPast();
        replyTarget = std::nullopt;
        draft = std::string();
    }
    setChanged(chat, snapshot.scoped(room));
}

// Static and given its arguments by value, so it can finish after the model is gone.
Task<void> GameChatModel::unsubscribe(std::shared_ptr<PortalClient> client, PortalGameChatRoom left) {
    try {
        co_await client->setChatSubscription(false, left);
    } catch (...) {
        // Leaving is best effort.
    }
}

Task<void> GameChatModel::run(PortalGameChatRoom requested, std::shared_ptr<PortalClient> client) {
    PortalGameChatRoom runRoom = requested;
    runRoom.roundID = std::max<std::int64_t>(runRoom.roundID, 0);
    // Running the same room again keeps its chat, cursor and reply. For another room, stop comes
    // first, while subscribedRoom still names the room to leave.
    if (!sameRoom(room, runRoom)) {
        co_await stop(client);
        room = runRoom;
        roomCursor = 0;
        chat = timeline_->snapshot.get().scoped(room);
        replyTarget = std::nullopt;
    }
    // Raising the counter ends any earlier loop at its next check; the local copy is what this
    // loop compares with.
    const std::uint64_t generation = ++runGeneration;
    auto current = [&] { return !platform::isCancelled() && runGeneration == generation; };

    try {
        // subscribedRoom is set only once the portal confirms. A failure is shown but does not
        // prevent polling.
        if (co_await client->setChatSubscription(true, runRoom)) subscribedRoom = runRoom;
    } catch (...) {
        auto failure = std::current_exception();
        if (!PortalClient::isCancellation(failure)) error = platform::localizedDescription(failure);
    }
    if (current()) {
        co_await refresh(client, true);
        while (current()) {
            try {
                co_await platform::sleepFor(*clock_, std::chrono::seconds(1));
            } catch (const platform::CancellationError&) {
                break;
            }
            // Checked again because another run or a stop may have taken over during the sleep.
            if (!current()) break;
            co_await refresh(client, false);
        }
    }
    // A loop that ends because its task was cancelled (not superseded) leaves its room. The leaving
    // runs as a task of its own: a request of the cancelled task would be cancelled before it went.
    if (runGeneration == generation && sameRoom(subscribedRoom, runRoom)) {
        subscribedRoom = std::nullopt;
        platform::spawn(*executor_, unsubscribe(client, runRoom));
    }
}

Task<void> GameChatModel::stop(std::shared_ptr<PortalClient> client) {
    // Raised before the early return, so a loop without a confirmed subscription ends as well.
    ++runGeneration;
    if (!subscribedRoom) co_return;
    const PortalGameChatRoom left = *subscribedRoom;
    // Cleared before the await, so a second stop arriving meanwhile finds nothing left to
    // unsubscribe.
    subscribedRoom = std::nullopt;
    co_await unsubscribe(client, left);
}

Task<void> GameChatModel::refresh(std::shared_ptr<PortalClient> client, bool forced) {
    if (!room || refreshInFlight) co_return;
    // These three copies describe the request; the answer is applied only if all of them still
    // hold.
    const std::uint64_t generation = runGeneration;
    const PortalGameChatRoom asked = *room;
    const platform::UUID account = timeline_->generation;
    refreshInFlight = true;
    refreshing = true;
    // A poll 29 s after the last full read asks after roomCursor; one at 30 s asks from 0.
    const bool full = forced || platform::wallSecondsElapsed(lastFullRefresh, now()) >= fullReloadAfterSeconds;
    try {
        PortalChatSnapshot answer = co_await client->fetchChatMessages(full ? 0 : roomCursor, pageSize, asked);
        if (runGeneration == generation && sameRoom(room, asked) && timeline_->generation == account) {
            // Set only for an applied answer, so a failed or dropped full read leaves the next
            // poll due for a full one.
            if (full) lastFullRefresh = now();
            // The cursor never moves back here: at 120, an answer ending at 90 leaves it at 120.
            roomCursor = std::max(roomCursor, answer.lastMessageID);
            setChanged(chat, timeline_->merge(std::move(answer)).scoped(room));
            setChanged(error, std::optional<std::string>());
        }
    } catch (...) {
        auto failure = std::current_exception();
        // Background failures stay silent because the loop tries again shortly.
        if (forced && !PortalClient::isCancellation(failure)) error = platform::localizedDescription(failure);
    }
    // The catch above swallows everything, so both success and failure reach these resets.
    refreshInFlight = false;
    refreshing = false;
}

Task<bool> GameChatModel::send(std::shared_ptr<PortalClient> client, std::function<Task<void>()> onTransfer,
                               std::function<void(const PortalChatRandomDrop&)> onRandomDrop, std::optional<ChatOutgoingMedia> media) {
    if (!room || sendInFlight) co_return false;
    // Media brings its own reply, even when that is none; the current replyTarget is then ignored.
    const std::optional<PortalChatMessage> answered = media ? media->reply : replyTarget.get();
    std::optional<PortalGameChatRoom> target = room;
    if (answered) target = answered->gameRoom();
    const std::string text = media ? media->text : platform::trimmingWhitespaceAndNewlines(draft.get());
    if (text.empty()) co_return false;
    // A marker longer than the body keeps would arrive cut: not sent at all.
    if (media && (!ChatMediaReference::parse(text) || platform::graphemeCount(text) > chatTextLimit)) co_return false;
    sendInFlight = true;
    sending = true;
    error = std::nullopt;
    transferNotice = std::string();
    // Once the flags are set, every co_return must go through this, or sendInFlight would block
    // all later sends.
    auto finish = [&](bool result) {
        sendInFlight = false;
        sending = false;
        return result;
    };

    if (target && !sameRoom(subscribedRoom, *target)) {
        try {
            // An unconfirmed subscription still lets the message go out; only an exception ends
            // the send.
            if (co_await client->setChatSubscription(true, *target)) subscribedRoom = target;
        } catch (...) {
            auto failure = std::current_exception();
            if (!PortalClient::isCancellation(failure)) error = platform::localizedDescription(failure);
            co_return finish(false);
        }
    }
    const platform::UUID account = timeline_->generation;
    std::optional<PortalChatSendResult> result;
    try {
        std::optional<std::string> key;
        if (media) key = media->requestKey;
        result = co_await client->sendChatMessage(text, answered ? answered->id : 0, target, key);
    } catch (...) {
        auto failure = std::current_exception();
        if (!PortalClient::isCancellation(failure)) error = platform::localizedDescription(failure);
        // Draft and reply target are untouched at this point, so the user can send again.
        co_return finish(false);
    }
    if (timeline_->generation != account) co_return finish(false);  // another account: nothing of it shows
    scrollRequest = platform::UUID();
    chat = timeline_->merge(std::move(result->chat)).scoped(room);
    if (!media) draft = std::string();
    const auto& currentTarget = replyTarget.get();
    // Clears the reply only if it is still the one answered: when 41 was answered and the user
    // picked 57 during the request, 57 stays.
    if ((!currentTarget && !answered) || (currentTarget && answered && currentTarget->id == answered->id)) replyTarget = std::nullopt;
    if (result->randomDrop && onRandomDrop) onRandomDrop(*result->randomDrop);
    if (result->transfer) {
        transferNotice = result->transfer->message.empty() ? "已完成向 " + result->transfer->recipientNickname + " 的转赠"
                                                           : result->transfer->message;
    }
    // Runs after a random drop as well as a transfer, and is awaited before finish, so `sending`
    // stays true until it completes.
    if ((result->transfer || result->randomDrop) && onTransfer) co_await onTransfer();
    co_return finish(true);
}

}  // namespace varnu
