#pragma once
// The merges of the multi-server lists, pure functions over value lists recomputed whenever a list
// is shown (every ordering is total: ties fall back to input order or to the source's id):
//
// mergedEmbyResumeRows: the continue-watching rows of all servers: one row per work still in
// progress (10 s or more, below 95 %), newest first, at most 20, the same work's other copies as
// the row's alternatives (an older copy of one server of nearly the same length, watched further,
// takes the row's place).
//
// embyUpdateRows: update cards, one per work (at most 10, the work whose newest episode came last
// first), each naming the newest episode (descending) or the first (ascending) with the numbers of
// servers and episodes found. embyFollowReminders: the cards of new, unplayed episodes of series
// the member follows: watched up to an earlier episode before the new one came, or a favourite
// without any history; ascending, so each card names the first episode not seen yet.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "VarnuIOS/multiemby/MobileMultiEmbyRecords.h"

namespace varnu {

std::vector<MobileEmbyResume> mergedEmbyResumeRows(const std::vector<MobileEmbyResume>& entries);

std::vector<MobileEmbyUpdate> embyUpdateRows(const std::vector<MobileEmbySource>& sources, bool ascending);
std::optional<MobileEmbyUpdate> embyUpdateRow(const std::vector<MobileEmbySource>& group, bool ascending);
bool embyUpdateOrder(const MobileEmbySource& a, const MobileEmbySource& b, bool ascending);

// `watched` and `resumed` pair each source with a time in milliseconds since 1970 (0: none known).
std::vector<MobileEmbyUpdate> embyFollowReminders(const std::vector<MobileEmbySource>& recent,
                                                  const std::vector<std::pair<MobileEmbySource, std::int64_t>>& watched,
                                                  const std::vector<std::pair<MobileEmbySource, std::int64_t>>& resumed,
                                                  const std::vector<MobileEmbySource>& favorites);

}  // namespace varnu
