/*
 * Carries the app's system callbacks into the notification code and looks for new turns and chat
 * replies while the app is in the background. Remote-notification callbacks become in-process
 * posts that NotificationStore observes. A refresh goes from handleRefresh to runBackgroundCheck,
 * which reads the session, the card tables and a chat page and hands the results to the two notify
 * methods. What has been seen is kept per account in the settings, not in the object, so it
 * carries over between launches. A refresh run ends by asking for the next one.
 */
#include "VarnuIOS/notifications/VarnuAppDelegate.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>

#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "Platform/System/AppRefreshTaskRequest.h"
#include "Platform/System/Application.h"
#include "Platform/System/BackgroundTask.h"
#include "Platform/System/BackgroundTaskScheduler.h"
#include "Platform/System/Device.h"
#include "Platform/System/NotificationCenter.h"
#include "Platform/System/NotificationSettings.h"
#include "Platform/System/UserNotificationCenter.h"
#include "VarnuIOS/model/chat/PortalChatSnapshot.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"
#include "VarnuIOS/model/portal/PortalGameSnapshot.h"
#include "VarnuIOS/model/portal/PortalProfile.h"
#include "VarnuIOS/notifications/NotificationAlerts.h"
#include "VarnuIOS/notifications/NotificationStore.h"
#include "VarnuIOS/notifications/RepliesToOwnMessages.h"
#include "VarnuIOS/portal/PortalBaseURL.h"
#include "VarnuIOS/portal/PortalClient.h"

namespace varnu {

using platform::Task;

platform::InterfaceOrientationMask VarnuAppDelegate::orientationMask = platform::InterfaceOrientationMask::portrait();

VarnuAppDelegate::VarnuAppDelegate(Services services) : services_(std::move(services)) {}

// This and the accessors below resolve a null service at each call, so building the delegate does
// not touch the shared objects.
platform::BackgroundTaskScheduler& VarnuAppDelegate::scheduler() const {
    return services_.scheduler ? *services_.scheduler : platform::BackgroundTaskScheduler::shared();
}
platform::Clock& VarnuAppDelegate::clock() const { return services_.clock ? *services_.clock : platform::systemClock(); }
platform::NotificationCenter& VarnuAppDelegate::notificationCenter() const {
    return services_.notificationCenter ? *services_.notificationCenter : platform::NotificationCenter::defaultCenter();
}
platform::UserNotificationCenter& VarnuAppDelegate::center() const {
    return services_.center ? *services_.center : platform::UserNotificationCenter::current();
}
platform::UserDefaults& VarnuAppDelegate::defaults() const {
    return services_.defaults ? *services_.defaults : platform::UserDefaults::standard();
}
platform::Executor& VarnuAppDelegate::workExecutor() const {
    return services_.workExecutor ? *services_.workExecutor : platform::sharedPool();
}

bool VarnuAppDelegate::didFinishLaunching(platform::Application&) {
    // iOS wants the handlers of background tasks registered before launching ends, so this cannot
    // be put off until a screen appears.
    registerRefreshTask();
    return true;
}

void VarnuAppDelegate::didEnterBackground(platform::Application&) { scheduleRefresh(); }

platform::InterfaceOrientationMask VarnuAppDelegate::supportedInterfaceOrientations(platform::Application&) { return orientationMask; }

void VarnuAppDelegate::didRegisterForRemoteNotifications(platform::Application&, const platform::Data& deviceToken) {
    postDeviceToken(deviceToken);
}

void VarnuAppDelegate::didFailToRegisterForRemoteNotifications(platform::Application&, const platform::SystemError& error) {
    notificationCenter().post(NotificationStore::remoteErrorNotification, std::string(error.localizedDescription()));
}

void VarnuAppDelegate::didReceiveRemoteNotification(platform::Application&, const platform::UserInfo& payload,
                                                    std::function<void(platform::BackgroundFetchResult)> completionHandler) {
    notificationCenter().post(NotificationStore::routeNotification, {}, payload);
    completionHandler(platform::BackgroundFetchResult::newData);
}

void VarnuAppDelegate::postDeviceToken(const platform::Data& token) {
    // The bytes 0x0A 0xFF are posted as "0aff", as the notification's object, which is where the
    // store's observer looks for the text.
    notificationCenter().post(NotificationStore::remoteTokenNotification, platform::lowercaseHexString(token));
}

void VarnuAppDelegate::registerRefreshTask() {
    // The handler keeps a plain `this`, so the delegate must live as long as the registration.
    scheduler().registerForTask(refreshTaskIdentifier, nullptr,
                                [this](std::shared_ptr<platform::BackgroundTask> task) { handleRefresh(std::move(task)); });
    scheduleRefresh();
}

void VarnuAppDelegate::scheduleRefresh() {
    // At most one request stays pending, and each call pushes its start out again: calls at 12:00
    // and 12:10 leave one request, for 12:25 at the earliest. The system picks the actual moment.
    scheduler().cancel(refreshTaskIdentifier);
    platform::AppRefreshTaskRequest request;
    request.identifier = refreshTaskIdentifier;
    request.earliestBeginDate = platform::Date::fromSystemClock(clock().now() + std::chrono::seconds(900));
    try {
        scheduler().submit(request);
    } catch (const std::exception&) {
        // Refused: the next trigger (background entry, sign-in, end of a run) tries again.
    }
}

void VarnuAppDelegate::cancelRefresh() { scheduler().cancel(refreshTaskIdentifier); }

void VarnuAppDelegate::handleRefresh(std::shared_ptr<platform::BackgroundTask> task) {
    // A task of another type is reported as failed at once, and no new refresh is requested for
    // it.
    if (!task->isAppRefreshTask()) {
        task->setTaskCompleted(false);
        return;
    }
    // The expiration may come before the run has started its inner task: it is remembered, so
    // the inner task is cancelled as soon as it exists.
    struct RunState {
        // Guards both fields below, as the expiration handler and the work task can run on
        // different threads.
        std::mutex mutex;
        platform::TaskHandle<void> inner;
        bool expired = false;
    };
    auto state = std::make_shared<RunState>();
    // Captures only the shared state. A handler that held the task storing it would keep both
    // alive.
    task->setExpirationHandler([state] {
        std::lock_guard lock(state->mutex);
        state->expired = true;
        state->inner.cancel();
    });
    platform::spawn(workExecutor(), [this, task, state]() -> Task<void> {
        // The check runs as a task of its own, so that cancelling it leaves this outer one running
        // to report completion and schedule the next refresh.
        auto inner = platform::spawn(workExecutor(), runBackgroundCheck());
        {
            std::lock_guard lock(state->mutex);
            state->inner = inner;
            // Storing the handle and testing the flag under one lock leaves no gap: either the
            // handler finds the inner task, or this line finds the flag set.
            if (state->expired) inner.cancel();
        }
        try {
            // Whatever the check throws is swallowed, because the system must be told of
            // completion in every case.
            co_await inner.value();
        } catch (...) {
        }
        // Only cancellation counts as failure. A check that stops early because nobody is signed
        // in or a request failed returns normally and reports true.
        task->setTaskCompleted(!inner.isCancelled());
        scheduleRefresh();
    });
}

Task<void> VarnuAppDelegate::runBackgroundCheck() {
    std::shared_ptr<PortalClient> client;
    if (services_.makeClient) {
        client = services_.makeClient();
    } else {
        // A profile's remembered forum name lives in the app's settings, as the screens' client keeps it.
        PortalClientOptions options;
        options.defaults = services_.defaults;
        client = std::make_shared<PortalClient>(portalBaseURL(), platform::HTTPCookieStorage::shared(),
                                                KeychainCookieStore{"com.varnu.ios.portal", "portal-cookies"},
                                                std::move(options));
    }
    PortalProfile profile;
    try {
        // Without a session the run ends before any stored turn or cursor is touched. The account
        // id is also needed first because those keys are kept per account.
        profile = co_await client->fetchSession();
    } catch (...) {
        co_return;
    }
    const std::int64_t uid = profile.account.varnuUID;
    if (uid < 1) co_return;
    std::vector<PortalGameSnapshot> snapshots;
    for (PortalGameKind kind : {PortalGameKind::zhajinhua, PortalGameKind::showhand, PortalGameKind::tenhalf}) {
        try {
            snapshots.push_back(co_await client->fetchGame(kind, 0));
        } catch (...) {
            // One table that cannot be read does not stop the others, but a cancelled run ends
            // here instead of trying the remaining requests.
            if (platform::isCancelled()) co_return;
        }
    }
    // When no table could be read the saved turns stay as they are; passing an empty list on would
    // erase them.
    if (!snapshots.empty()) co_await notifyBackgroundTurns(uid, std::move(snapshots));
    // Must be the key under which repliesToOwnMessages keeps its cursor, as the foreground and the
    // background share that position.
    const std::int64_t cursor = defaults().integerForKey("varnu.notifications.background.chat." + std::to_string(uid));
    PortalChatSnapshot chat;
    try {
        chat = co_await client->fetchChatMessages(cursor, 80, std::nullopt);
    } catch (...) {
        co_return;
    }
    co_await notifyBackgroundReplies(uid, std::move(chat.messages), chat.lastMessageID);
}

namespace {
// Only the stored Bool false turns a switch off; a number or a text under the key does not.
bool isSwitchedOff(platform::UserDefaults& defaults, const char* key) { return defaults.storedBool(key) == false; }
bool delegateMayAlert(platform::AuthorizationStatus status) {
    return status == platform::AuthorizationStatus::authorized || status == platform::AuthorizationStatus::provisional;
}
}  // namespace

// The snapshots are taken by value because they are still needed after the co_awaits below.
Task<void> VarnuAppDelegate::notifyBackgroundTurns(std::int64_t account, std::vector<PortalGameSnapshot> snapshots) {
    const std::string key = "varnu.notifications.background.turns." + std::to_string(account);
    std::set<std::string> current;
    for (const auto& snapshot : snapshots) {
        if (auto k = turnKey(snapshot)) current.insert(*k);
    }
    auto storedList = defaults().stringArrayForKey(key).value_or(std::vector<std::string>{});
    std::set<std::string> previous(storedList.begin(), storedList.end());
    // Saved before any alert goes out, so a run that is cut short does not announce the same turns
    // again next time.
    defaults().setStringArray(key, std::vector<std::string>(current.begin(), current.end()));
    // With the switch off the turns are still saved and the account marked as seeded, so switching
    // on later announces only turns that are new by then.
    if (isSwitchedOff(defaults(), NotificationStore::gameKey)) {
        defaults().setBool(key + ".seeded", true);
        co_return;
    }
    // An empty list can mean a first run or that no turn was waiting last time; the flag tells
    // them apart. Unseeded, the current turns are only remembered; seeded, all of them count as
    // new.
    if (previous.empty() && defaults().storedBool(key + ".seeded") != true) {
        defaults().setBool(key + ".seeded", true);
        co_return;
    }
    for (const auto& turn : current) {
        if (previous.count(turn)) continue;
        // The search always succeeds, since `current` was built from these same snapshots, so the
        // result can be dereferenced without a test.
        auto snapshot = std::find_if(snapshots.begin(), snapshots.end(), [&](const auto& s) { return turnKey(s) == turn; });
        // Permission is asked anew for each alert, as this path keeps no stored status.
        platform::NotificationSettings settings = co_await center().notificationSettings();
        if (!delegateMayAlert(settings.authorizationStatus)) continue;
        // The identifier holds the account and the turn key, so alerts for different accounts or
        // tables do not replace each other.
        platform::NotificationRequest request{"background-turn-" + std::to_string(account) + "-" + turn, gameTurnContent(*snapshot),
                                              platform::TimeIntervalNotificationTrigger(1, false)};
        try {
            co_await center().add(std::move(request));
        } catch (...) {
        }
    }
}

Task<void> VarnuAppDelegate::notifyBackgroundReplies(std::int64_t account, std::vector<PortalChatMessage> messages,
                                                     std::int64_t lastMessageID) {
    // Comes before the switch test because it also moves the cursor and saves the member's own
    // ids, which must happen with alerts off too.
    auto replies = repliesToOwnMessages(messages, account, lastMessageID, defaults());
    if (isSwitchedOff(defaults(), NotificationStore::chatKey) || replies.empty()) co_return;
    for (const auto& reply : replies) {
        platform::NotificationSettings settings = co_await center().notificationSettings();
        if (!delegateMayAlert(settings.authorizationStatus)) continue;
        platform::NotificationRequest request{"background-chat-" + std::to_string(account) + "-" + std::to_string(reply.id),
                                              chatReplyContent(reply), platform::TimeIntervalNotificationTrigger(1, false)};
        // A refused alert is skipped so that the remaining replies still get theirs.
        try {
            co_await center().add(std::move(request));
        } catch (...) {
        }
    }
}

void VarnuAppDelegate::setLandscapeOnly(bool landscape, platform::Application& application) {
    // Leaving landscape does not restore the portrait mask set at launch: it allows all but upside
    // down, and the portrait request below turns the phone back. The mask must be set before the
    // scenes are told to update, because supportedInterfaceOrientations answers from it.
    orientationMask = landscape ? platform::InterfaceOrientationMask::landscape() : platform::InterfaceOrientationMask::allButUpsideDown();
    if (platform::Device::current().userInterfaceIdiom() != platform::UserInterfaceIdiom::phone) return;
    for (const auto& scene : application.connectedScenes()) {
        scene->setNeedsUpdateOfSupportedInterfaceOrientations();
        scene->requestGeometryUpdate(landscape ? platform::InterfaceOrientationMask::landscapeRight()
                                               : platform::InterfaceOrientationMask::portrait());
    }
}

// Does not change the mask itself, so a caller sets orientationMask first. Without requestPortrait
// the scenes only read the mask again and no turn is asked for.
void VarnuAppDelegate::applyOrientationMask(bool requestPortrait, platform::Application& application) {
    if (platform::Device::current().userInterfaceIdiom() != platform::UserInterfaceIdiom::phone) return;
    for (const auto& scene : application.connectedScenes()) {
        scene->setNeedsUpdateOfSupportedInterfaceOrientations();
        if (requestPortrait) scene->requestGeometryUpdate(platform::InterfaceOrientationMask::portrait());
    }
}

}  // namespace varnu
