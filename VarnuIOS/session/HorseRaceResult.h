#pragma once
// What the horse race poller compares and says: the key of the results of the races the member
// joined, and the notice of a newly settled one. Pure functions; any thread.
#include <optional>
#include <string>

#include "VarnuIOS/model/portal/PortalHorseSnapshot.h"

namespace varnu {

// "player:<round>:<winner>" for a joined player race with a result, "official:<round>:<winner>" for
// the joined official race with one, joined by "|" (player first); empty without a snapshot or
// without such a result.
std::string horseRaceResultKey(const std::optional<PortalHorseSnapshot>& snapshot);
// The player race's result when the member joined it and it has one, else the official race's on
// the same terms, else "赛马已结算".
std::string horseRaceNoticeText(const PortalHorseSnapshot& snapshot);

}  // namespace varnu
