/*
 * Supplies the server text of update cards and the built-in library entry for recent additions.
 */
#include "VarnuIOS/multiemby/MobileMultiEmbyRecords.h"

namespace varnu {

std::string MobileEmbyUpdate::serverBadge() const {
    std::string badge = mobileEmbyServerLabel(source.account);
    // Three servers add " +2".
    if (servers >= 2) badge += " +" + std::to_string(servers - 1);
    return badge;
}

EmbyLibrary recentlyAddedEmbyLibrary() { return EmbyLibrary{"varnu.virtual.recently-added", "最近添加", "recent"}; }

}  // namespace varnu
