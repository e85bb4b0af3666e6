#pragma once
// What an AppModel needs from the process besides its portal client: the executor it is confined
// to, the clock of its waits and deadlines, the background-refresh scheduling of the application
// delegate, the shared chat timeline and the locale of amounts. The app passes the defaults; tests
// pass a private executor, a ManualClock and recorders. A plain value.
#include <functional>
#include <memory>
#include <string>

#include "VarnuIOS/model/portal/PortalGameKind.h"

namespace platform {
class Clock;
class Executor;
class NotificationCenter;
class UserDefaults;
}  // namespace platform

namespace varnu {

class PortalChatTimelineStore;

struct AppModelServices {
    platform::Executor* executor = nullptr;  // null: the main executor
    platform::Clock* clock = nullptr;        // null: the system clock
    // Replaces the pending background refresh by one no earlier than 900 s from now.
    std::function<void()> scheduleBackgroundRefresh;
    // Cancels the pending background refresh request without submitting a new one.
    std::function<void()> cancelBackgroundRefresh;
    std::shared_ptr<PortalChatTimelineStore> chatTimeline;  // null: the shared store
    // Where the chat's "/lottery" posts "varnu.openLottery"; null: the default centre.
    platform::NotificationCenter* notificationCenter = nullptr;
    platform::UserDefaults* defaults = nullptr;             // null: the standard settings
    std::string locale;                                     // empty: the current locale
    // Plays the sound of a successful table action (the game audio controller); may be empty.
    std::function<void(PortalGameKind kind, const std::string& action)> playActionSound;
    // Plays the sound of a successful horse race action ("start", "join", "official_join",
    // "official_leave"); may be empty.
    std::function<void(const std::string& action)> playHorseRaceSound;
};

}  // namespace varnu
