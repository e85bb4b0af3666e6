#pragma once
// PortalChatVisibilityStore: whether the game chat is open beside a game and whether it is
// collapsed to its summary, shared by every game screen and kept across launches under
// "varnu.chat.open" and "varnu.chat.collapsed" (false when nothing is stored). One shared
// instance; main executor only.
#include <memory>

#include "Platform/Combine/Published.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

class PortalChatVisibilityStore {
public:
    static constexpr const char* openKey = "varnu.chat.open";
    static constexpr const char* collapsedKey = "varnu.chat.collapsed";

    // Reads both flags from `defaults` (the standard defaults when null).
    explicit PortalChatVisibilityStore(platform::UserDefaults* defaults = nullptr);

    platform::Published<bool> isOpen{false};
    platform::Published<bool> isCollapsed{false};

    static PortalChatVisibilityStore& shared();
    // A store of its own over `defaults`; the shared one (held, not owned) when null.
    static std::shared_ptr<PortalChatVisibilityStore> over(platform::UserDefaults* defaults);

    void toggleOpen();       // flips isOpen and stores it
    void toggleCollapsed();  // flips isCollapsed and stores it

private:
    platform::UserDefaults* defaults_;
};

}  // namespace varnu
