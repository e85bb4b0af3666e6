#pragma once
// GameChatModel: the chat of one game room for the game screens (a game's channel in the games
// lobby, the room of one table in its sheet or at the Texas table). The host screen owns one, runs
// it for the room it shows and stops it when leaving. The model polls its room (a full read first,
// then after `roomCursor` one second after each answer, a full read again every 30 s), merges every
// answer into the shared timeline and publishes the room's part of it; it keeps the portal's
// subscription to the room in step with the room it polls, and sends the draft or a media message
// to the room (or to the room of the message answered).
//
// Consistency after every await rests on three checks: `runGeneration` (is this loop still the
// current one: each run and stop raises it), the room key (does the answer belong to the room
// shown) and the shared timeline's generation (is it still the same account). Stale answers are
// dropped without a trace. One refresh and one send at a time; a second call returns at once.
//
// Main executor only (the portal calls hop to the client's executor). The timeline subscription
// holds the model weakly. Made with make().
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Combine/AnyCancellable.h"
#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/model/chat/ChatOutgoingMedia.h"
#include "VarnuIOS/model/chat/PortalChatRandomDrop.h"
#include "VarnuIOS/model/chat/PortalChatSnapshot.h"
#include "VarnuIOS/model/chat/PortalGameChatRoom.h"

namespace platform {
class Clock;
class Executor;
}  // namespace platform

namespace varnu {

class PortalChatTimelineStore;
class PortalClient;

class GameChatModel : public std::enable_shared_from_this<GameChatModel> {
public:
    struct Services {
        std::shared_ptr<PortalChatTimelineStore> timeline;  // null: the shared store
        platform::Clock* clock = nullptr;                   // null: the system clock
        platform::Executor* executor = nullptr;             // null: the main executor
    };

    static std::shared_ptr<GameChatModel> make(Services services);
    static std::shared_ptr<GameChatModel> make() { return make(Services{}); }
    GameChatModel(const GameChatModel&) = delete;
    GameChatModel& operator=(const GameChatModel&) = delete;

    platform::Published<PortalChatSnapshot> chat{PortalChatSnapshot::empty()};
    platform::Published<std::string> draft;
    platform::Published<std::optional<PortalChatMessage>> replyTarget;
    platform::Published<bool> refreshing{false};
    platform::Published<bool> sending{false};
    platform::Published<std::optional<std::string>> error;
    platform::Published<std::string> transferNotice;
    platform::Published<platform::UUID> scrollRequest;

    // Where the model's work runs (the main executor unless its services named another).
    platform::Executor& executor() const { return *executor_; }

    std::optional<PortalGameChatRoom> room;
    std::optional<PortalGameChatRoom> subscribedRoom;
    std::int64_t roomCursor = 0;
    platform::Date lastFullRefresh = platform::Date::distantPast();
    platform::UUID accountScope;
    std::uint64_t runGeneration = 0;
    bool refreshInFlight = false;
    bool sendInFlight = false;

    // Shows `room` (round below 0 counts as 0) and keeps it current until the calling task is
    // cancelled or another run or a stop supersedes it. A cancelled loop unsubscribes its room.
    platform::Task<void> run(PortalGameChatRoom room, std::shared_ptr<PortalClient> client);
    // Ends any running loop and drops the confirmed subscription; the room and its chat stay.
    platform::Task<void> stop(std::shared_ptr<PortalClient> client);
    // One poll: full when `forced` or 30 s after the last applied full read. A failure shows only
    // when forced.
    platform::Task<void> refresh(std::shared_ptr<PortalClient> client, bool forced);
    // Sends the trimmed draft, or `media` (its text unchanged, its own request key); true when the
    // portal took it and the answer was applied.
    platform::Task<bool> send(std::shared_ptr<PortalClient> client, std::function<platform::Task<void>()> onTransfer,
                              std::function<void(const PortalChatRandomDrop&)> onRandomDrop, std::optional<ChatOutgoingMedia> media);

private:
    explicit GameChatModel(Services services);
    void follow();
    void apply(const PortalChatSnapshot& snapshot);
    platform::Date now() const;
    static platform::Task<void> unsubscribe(std::shared_ptr<PortalClient> client, PortalGameChatRoom room);

    std::shared_ptr<PortalChatTimelineStore> timeline_;
    platform::Clock* clock_;
    platform::Executor* executor_;
    platform::AnyCancellable timelineCancellable_;
};

}  // namespace varnu
