#pragma once
// The signed-in member as the portal returns it: account, wallet, daily check-in, today's
// figures and item cards. Read from account and wallet replies by parseProfile (PortalParsers.h).
// A value record; any thread.
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/model/portal/PortalAccount.h"
#include "VarnuIOS/model/portal/PortalDailyCheckIn.h"
#include "VarnuIOS/model/portal/PortalInventory.h"
#include "VarnuIOS/model/portal/PortalTodayInfo.h"
#include "VarnuIOS/model/portal/PortalWallet.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

struct PortalProfile {
    PortalAccount account;
    PortalWallet wallet;
    PortalDailyCheckIn dailyCheckIn;
    PortalTodayInfo todayInfo;
    std::optional<PortalInventory> inventory;  // absent when the portal sends none

    // The member's display name for an account object (see settings/ProfileDisplayNameResolver.h):
    // may remember a forum name in `defaults` per portal address and site uid.
    static std::string resolveDisplayName(const platform::JSON& account, std::string_view portalAddress,
                                          platform::UserDefaults& defaults);

    bool operator==(const PortalProfile&) const = default;
};

}  // namespace varnu
