// The notification routes and alerts, reply detection, the foreground store and the centre's
// delegate.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <utility>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Foundation/JSONReaders.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/System/NotificationCenter.h"
#include "Platform/System/NotificationRequest.h"
#include "Platform/System/NotificationResponse.h"
#include "Platform/System/NotificationSettings.h"
#include "Platform/System/UserNotificationCenter.h"
#include "VarnuIOS/chat/game/GameChatDockInputs.h"
#include "VarnuIOS/notifications/AppNotificationDelegate.h"
#include "VarnuIOS/notifications/AppNotificationRoute.h"
#include "VarnuIOS/notifications/NotificationAlerts.h"
#include "VarnuIOS/notifications/NotificationStore.h"
#include "VarnuIOS/notifications/RepliesToOwnMessages.h"

namespace varnu {

using platform::JSON;

// ---- routes ---------------------------------------------------------------------------------

std::optional<AppNotificationRoute> AppNotificationRoute::fromUserInfo(const JSON& userInfo) {
    // Anything but an object with a text "route" gives no route. The string test matters because
    // get_ref below throws when the stored type does not match.
    if (!userInfo.is_object()) return std::nullopt;
    auto route = userInfo.find("route");
    if (route == userInfo.end() || !route->is_string()) return std::nullopt;
    const std::string& name = route->get_ref<const std::string&>();
    if (name == "chat") return chat();
    if (name != "game") return std::nullopt;
    auto kindValue = userInfo.find("gameKind");
    if (kindValue == userInfo.end() || !kindValue->is_string()) return std::nullopt;
    auto kind = portalGameKindFromRawValue(kindValue->get_ref<const std::string&>());
    if (!kind) return std::nullopt;
    // The round is optional where the kind is not: a game payload without a usable "roundId" still
    // gives a route, with round 0.
    std::int64_t roundID = 0;
    // A number past the 64-bit range (or a text that is not strict decimal) names no round.
    if (auto r = userInfo.find("roundId"); r != userInfo.end() && (r->is_number() || r->is_string())) {
        roundID = platform::readJSONInt64(*r).value_or(0);
    }
    return game(*kind, roundID);
}

// ---- alerts -----------------------------------------------------------------------------------

std::int64_t turnKeyID(const PortalGameSnapshot& snapshot) {
    // The selected table wins over the round when it is positive: table 7 with round 90 gives 7,
    // table 0 with round 90 gives 90.
    return snapshot.selectedTableID > 0 ? snapshot.selectedTableID : snapshot.roundID;
}

// Names one waiting turn, for example the kind's raw value followed by ":7" for table 7. The
// foreground store and the background check both tell new turns from known ones by comparing these
// texts. The background also saves them, so a change of format makes every saved turn look new
// once.
std::optional<std::string> turnKey(const PortalGameSnapshot& snapshot) {
    if (!snapshot.selfIsTurn) return std::nullopt;
    return std::string(rawValue(snapshot.kind)) + ":" + std::to_string(turnKeyID(snapshot));
}

std::string gameName(PortalGameKind kind) {
    switch (kind) {
        case PortalGameKind::zhajinhua: return "炸金花";
        case PortalGameKind::showhand: return "梭哈";
        case PortalGameKind::tenhalf: return "十点半";
        case PortalGameKind::lucky: return "幸运轮盘";
        case PortalGameKind::horse: return "养马";
    }
    // Reached only by a value that matches no case; the alert title is then just its fixed ending.
    return "";
}

platform::NotificationContent gameTurnContent(const PortalGameSnapshot& snapshot) {
    const std::int64_t id = turnKeyID(snapshot);
    platform::NotificationContent content;
    content.title = gameName(snapshot.kind) + "轮到你了";
    // Id 7 gives "牌桌 #7，请及时操作"; an id below 1 names no table, so the number is left out.
    content.body = id < 1 ? std::string("请及时操作") : "牌桌 #" + std::to_string(id) + "，请及时操作";
    content.sound = platform::NotificationSound::defaultSound();
    content.categoryIdentifier = gameTurnCategory;
    // The keys and the "game" text are what fromUserInfo reads back. "roundId" carries the
    // turnKeyID value, so it holds the table's id when a table is selected.
    content.userInfo = JSON{{"route", "game"}, {"gameKind", std::string(rawValue(snapshot.kind))}, {"roundId", id}};
    return content;
}

platform::NotificationContent chatReplyContent(const PortalChatMessage& message) {
    platform::NotificationContent content;
    content.title = message.nickname + " 回复了你的消息";
    // A picture, sticker or GIF reads as its kind, as the chat's previews name it.
    content.body = chatMediaKindText(message.text).value_or(message.text);
    content.sound = platform::NotificationSound::defaultSound();
    content.categoryIdentifier = chatReplyCategory;
    // The chat route needs no further field; fromUserInfo returns it from the name alone.
    content.userInfo = JSON{{"route", "chat"}};
    return content;
}

// The identifiers are the ones gameTurnContent and chatReplyContent put on their alerts. The
// system finds an alert's buttons by that text, so both sides must use the same constants.
std::vector<platform::NotificationCategory> notificationCategories() {
    using platform::NotificationAction;
    platform::NotificationCategory game{gameTurnCategory, {NotificationAction{"OPEN_GAME", "打开牌桌", NotificationAction::foreground}}, {}, 0};
    platform::NotificationCategory chat{chatReplyCategory, {NotificationAction{"OPEN_CHAT", "打开聊天室", NotificationAction::foreground}}, {}, 0};
    return {game, chat};
}

// ---- replies ----------------------------------------------------------------------------------

std::vector<PortalChatMessage> repliesToOwnMessages(const std::vector<PortalChatMessage>& messages, std::int64_t account,
                                                    std::int64_t after, platform::UserDefaults& defaults) {
    // These inputs leave the settings untouched. An empty page with a positive `after` goes on,
    // because it still moves the cursor and marks the account as seeded.
    if (account < 1 || (messages.empty() && after < 1)) return {};
    // Held from the first read to the last write. Otherwise a foreground and a background call
    // could read the same cursor and both report the same reply, or one could overwrite the ids
    // the other had just added.
    static std::mutex lock;
    std::lock_guard guard(lock);
    const std::string base = "varnu.notifications.background.chat." + std::to_string(account);
    std::set<std::int64_t> own;
    for (const auto& text : defaults.stringArrayForKey(base + ".own").value_or(std::vector<std::string>{})) {
        // A stored text that is not a strict decimal number is skipped, and so also disappears
        // from the list written back below.
        if (auto id = platform::parseStrictDecimalInt64(text)) own.insert(*id);
    }
    std::int64_t newest = 0;
    for (const auto& message : messages) {
        // The page's own messages are collected before the reply loop, so a reply to a message on
        // the same page is recognised whatever the order of the page.
        if (message.isSelf) own.insert(message.id);
        newest = std::max(newest, message.id);
    }
    // The old cursor must be read before the new one is written, since the reply loop compares
    // against the old one. With cursor 100, after 120 and a newest id of 130, 130 is stored and
    // messages 101 to 130 are examined.
    const std::int64_t cursor = defaults.integerForKey(base);
    const bool seeded = defaults.boolForKey(base + ".seeded");
    // Taking the greatest of the three keeps the cursor from moving back when an older page comes
    // in late.
    defaults.setInteger(base, std::max({cursor, after, newest}));
    defaults.setBool(base + ".seeded", true);
    std::vector<std::string> kept;
    // The set is walked from its greatest id down, so with 1200 ids the 200 smallest are dropped;
    // the reversal then restores ascending order.
    for (auto it = own.rbegin(); it != own.rend() && kept.size() < 1000; ++it) kept.push_back(std::to_string(*it));
    std::reverse(kept.begin(), kept.end());
    defaults.setStringArray(base + ".own", kept);
    // On the first call the page is history, not news. The cursor, flag and own ids are already
    // saved by now, so the next call can report.
    if (cursor < 1 || !seeded) return {};
    std::vector<PortalChatMessage> replies;
    for (const auto& message : messages) {
        if (message.id <= cursor || message.isSelf || !message.replyTo) continue;
        const auto& quoted = *message.replyTo;
        // When the quote says whose message it is, that answer decides, even if it is false. The
        // collected ids are asked only when the quote leaves it open.
        if (quoted.isSelf ? *quoted.isSelf : own.count(quoted.id) > 0) replies.push_back(message);
    }
    return replies;
}

// ---- store ------------------------------------------------------------------------------------

namespace {
// A switch is the stored Bool; missing or of another kind (a number, a text) it is on.
bool storedSwitch(platform::UserDefaults& defaults, const char* key) { return defaults.storedBool(key).value_or(true); }
// Every other status, ephemeral included, keeps alerts back.
bool mayAlert(platform::AuthorizationStatus status) {
    return status == platform::AuthorizationStatus::authorized || status == platform::AuthorizationStatus::provisional;
}
}  // namespace

// A null service falls back to the process-wide one. The pointers are kept without ownership, so a
// service passed in must outlive the store.
NotificationStore::NotificationStore(Services services)
    : defaults_(services.defaults ? services.defaults : &platform::UserDefaults::standard()),
      center_(services.center ? services.center : &platform::UserNotificationCenter::current()),
      notificationCenter_(services.notificationCenter ? services.notificationCenter : &platform::NotificationCenter::defaultCenter()),
      executor_(services.executor ? services.executor : &platform::mainExecutor()) {
    gameTurnEnabled = storedSwitch(*defaults_, gameKey);
    chatReplyEnabled = storedSwitch(*defaults_, chatKey);
    deviceToken = defaults_->stringForKey(deviceTokenKey).value_or("");
}

// Observing waits until a shared_ptr owns the store, because weak_from_this() in observe() would
// be empty inside the constructor.
std::shared_ptr<NotificationStore> NotificationStore::make(Services services) {
    std::shared_ptr<NotificationStore> store(new NotificationStore(services));
    registerCategories(*store->center_);
    store->observe();
    std::weak_ptr<NotificationStore> weak = store;
    // The weak pointer lets the store go away before the job starts; once locked, the store stays
    // alive until the status has arrived.
    platform::spawn(*store->executor_, [weak]() -> platform::Task<void> {
        if (auto self = weak.lock()) co_await self->refreshAuthorizationStatus();
    });
    return store;
}

void NotificationStore::observe() {
    std::weak_ptr<NotificationStore> weak = weak_from_this();
    // Each delivery runs as its own job on the store's executor; a store being torn down drops it.
    observers_.push_back(notificationCenter_->addObserver(routeNotification, executor_, [weak](const platform::Notification& n) {
        // A payload without a valid route replaces an earlier pending route with none.
        if (auto self = weak.lock()) self->pendingRoute = AppNotificationRoute::fromUserInfo(n.userInfo.json());
    }));
    observers_.push_back(notificationCenter_->addObserver(remoteTokenNotification, executor_, [weak](const platform::Notification& n) {
        auto self = weak.lock();
        const std::string* token = n.objectText();
        if (!self || !token) return;
        // The token is also saved, so the constructor can restore it at the next launch. Clearing
        // the error is needed because statusText looks at the error first.
        self->deviceToken = *token;
        self->defaults_->setString(deviceTokenKey, *token);
        self->remoteRegistrationError = std::string();
    }));
    observers_.push_back(notificationCenter_->addObserver(remoteErrorNotification, executor_, [weak](const platform::Notification& n) {
        auto self = weak.lock();
        if (!self) return;
        const std::string* text = n.objectText();
        self->remoteRegistrationError = text ? *text : std::string("APNs 注册失败");
    }));
}

// Switches go through the setters because the background check reads the saved Bool, not this
// object.
void NotificationStore::setGameTurnEnabled(bool on) {
    gameTurnEnabled = on;
    defaults_->setBool(gameKey, on);
}

void NotificationStore::setChatReplyEnabled(bool on) {
    chatReplyEnabled = on;
    defaults_->setBool(chatKey, on);
}

// raise goes by the status stored here and does not ask the system itself.
platform::Task<void> NotificationStore::refreshAuthorizationStatus() {
    platform::NotificationSettings settings = co_await center_->notificationSettings();
    authorizationStatus = settings.authorizationStatus;
}

std::string NotificationStore::authorizationText() const {
    switch (authorizationStatus.get()) {
        case platform::AuthorizationStatus::notDetermined: return "尚未询问";
        case platform::AuthorizationStatus::denied: return "已关闭";
        case platform::AuthorizationStatus::authorized: return "已允许";
        case platform::AuthorizationStatus::provisional: return "临时允许";
        case platform::AuthorizationStatus::ephemeral: return "本次允许";
    }
    return "未知";
}

std::string NotificationStore::statusText() const {
    // The error comes before the token, so a token restored from an earlier launch does not hide a
    // failed registration.
    if (!remoteRegistrationError.get().empty()) return "本地轮询与 iOS 后台刷新可用；" + remoteRegistrationError.get();
    if (deviceToken.get().empty()) return "本地轮询与 iOS 后台刷新可用；系统不保证固定检查频率，远程推送仍需服务端绑定 APNs。";
    return "已向 APNs 注册；本站未提供设备令牌绑定端点，可靠后台推送仍需服务端支持。";
}

void NotificationStore::processGameLobby(const std::map<PortalGameKind, PortalGameSnapshot>& lobby) {
    // The pointers refer into the caller's map and are used only during this call.
    std::map<std::string, const PortalGameSnapshot*> turns;
    for (const auto& [kind, snapshot] : lobby) {
        if (kind != PortalGameKind::zhajinhua && kind != PortalGameKind::showhand && kind != PortalGameKind::tenhalf) continue;
        if (auto key = turnKey(snapshot)) turns.emplace(*key, &snapshot);
    }
    std::set<std::string> current;
    for (const auto& entry : turns) current.insert(entry.first);
    // The first lobby only sets the baseline: turns already waiting at that point raise no alert.
    if (!initializedGames_) {
        activeTurns_ = std::move(current);
        initializedGames_ = true;
        return;
    }
    // Only the alerts depend on the switch. The turns are recorded either way, so switching it on
    // later does not announce turns that were already known.
    if (gameTurnEnabled.get()) {
        for (const auto& [key, snapshot] : turns) {
            if (!activeTurns_.count(key)) raise("turn-" + key, gameTurnContent(*snapshot));
        }
    }
    // The set is replaced, not merged: a turn that has ended drops out, and the next one at the
    // same table alerts again.
    activeTurns_ = std::move(current);
}

void NotificationStore::processChat(const std::vector<PortalChatMessage>& messages, std::int64_t lastMessageID) {
    // Called even with the switch off, as it moves the stored cursor; otherwise switching on would
    // announce every reply that came in meanwhile.
    auto replies = repliesToOwnMessages(messages, chatOwner, lastMessageID, *defaults_);
    if (chatReplyEnabled.get()) {
        for (const auto& reply : replies) raise("chat-" + std::to_string(reply.id), chatReplyContent(reply));
    }
    lastChatMessageID_ = std::max(lastChatMessageID_, lastMessageID);
}

// An alert that may not be shown is dropped, not queued: the callers record the turn or reply as
// seen all the same. The trigger fires once, after half a second, and the outcome of add is not
// looked at.
void NotificationStore::raise(std::string identifier, platform::NotificationContent content) {
    if (!mayAlert(authorizationStatus.get())) return;
    platform::NotificationRequest request{std::move(identifier), std::move(content), platform::TimeIntervalNotificationTrigger(0.5, false)};
    center_->add(std::move(request), nullptr);
}

void NotificationStore::registerCategories(platform::UserNotificationCenter& center) {
    center.setNotificationCategories(notificationCategories());
}

// ---- delegate ---------------------------------------------------------------------------------

const std::shared_ptr<AppNotificationDelegate>& AppNotificationDelegate::shared() {
    static const std::shared_ptr<AppNotificationDelegate> delegate = std::make_shared<AppNotificationDelegate>();
    return delegate;
}

void AppNotificationDelegate::willPresent(platform::UserNotificationCenter&, const platform::UserNotification&,
                                          std::function<void(platform::NotificationPresentationOptions)> completionHandler) {
    // iOS shows nothing for an alert that arrives while the app is in front unless it is told to,
    // and the store raises its alerts while the app is running.
    completionHandler(platform::NotificationPresentationOptions::banner() | platform::NotificationPresentationOptions::sound());
}

void AppNotificationDelegate::didReceive(platform::UserNotificationCenter&, const platform::NotificationResponse& response,
                                         std::function<void()> completionHandler) {
    platform::NotificationCenter& center = center_ ? *center_ : platform::NotificationCenter::defaultCenter();
    // The route comes from the alert's userInfo alone; which action was chosen is not examined.
    // The store's route observer turns the post into pendingRoute.
    center.post(NotificationStore::routeNotification, {}, response.notification.request.content.userInfo);
    completionHandler();
}

}  // namespace varnu
