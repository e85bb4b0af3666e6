#pragma once
// Names of the application's lifecycle notifications, posted on the default notification centre
// (object: none) as the application's scene steps through its phases: did-enter-background when
// it reaches background, did-become-active when it reaches active, will-resign-active and
// will-enter-foreground on the way. Engine objects observe them without knowing the app.
#include <string_view>

namespace platform {

inline constexpr std::string_view UIApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr std::string_view UIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr std::string_view UIApplicationWillResignActiveNotification =
    "UIApplicationWillResignActiveNotification";
inline constexpr std::string_view UIApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";

}  // namespace platform
