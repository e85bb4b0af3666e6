#pragma once
// The seams of an EmbyClient towards the rest of the process; the app leaves them at their
// defaults, tests point them at their own defaults file, a ManualClock and loopback partner
// domains. A plain value.
#include <optional>

#include "VarnuIOS/emby/EmbyPartnerDomains.h"

namespace platform {
class Clock;
class UserDefaults;
}  // namespace platform

namespace varnu {

struct EmbyClientOptions {
    platform::UserDefaults* defaults = nullptr;  // the device id's store; null: the standard defaults
    platform::Clock* clock = nullptr;            // deadlines and the time box of the pure-copy search; null: the system clock
    std::optional<EmbyPartnerDomains> partnerDomains;  // the community's address policy; none: the setting
};

}  // namespace varnu
