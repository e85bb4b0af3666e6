#pragma once
// MobileHybridSyncCheckpoint: the retry record of one kind of catalog sync (the summary or the
// directory): when it last completed, whether a run is under way, how many runs failed since the
// last success and when the next attempt may start. Stored inside the sync record as a JSON object
// with "updating" and "failures" always, "checkedAt" and "retryAt" (seconds since 2001-01-01 UTC)
// only when present. A plain value; any thread.
#include <cstdint>
#include <optional>

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/JSON.h"

namespace varnu {

struct MobileHybridSyncCheckpoint {
    std::optional<platform::Date> checkedAt;
    bool updating = false;
    std::int64_t failures = 0;
    std::optional<platform::Date> retryAt;

    bool operator==(const MobileHybridSyncCheckpoint&) const = default;

    // A failed run at `now`: the next attempt waits 60, 300, 900 or 1,800 s by the failures counted
    // before this one (a negative count as 0, four or more as the longest), and the count becomes
    // at most 4. `checkedAt` and `updating` are left as they are.
    void recordFailure(platform::Date now);

    platform::JSON toJSON() const;
    static std::optional<MobileHybridSyncCheckpoint> fromJSON(const platform::JSON& object);
};

}  // namespace varnu
