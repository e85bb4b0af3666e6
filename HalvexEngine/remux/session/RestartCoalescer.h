#pragma once
// Serialises producer restarts of one remux session: while a restart runs, further requests do not
// start another; the newest target is remembered (an authoritative one is never replaced by a later
// target that is not) and, when the running restart finishes, the session moves on to that settled
// target once. A value guarded by the session's restart lock; the restart itself runs with the lock
// released:
//
//     lock; if (!c.begin(n, a)) { log "coalesced"; return; } unlock; restart(n);
//     lock; while (auto next = c.takeSettledTarget(done)) { unlock; restart(*next); lock; done = *next; }
//     c.finish(); unlock;
#include <cstdint>
#include <optional>

namespace halvex {

struct RestartCoalescer {
    bool inFlight = false;
    std::optional<std::int64_t> pending;  // the newest segment index asked for while one ran
    bool pendingAuthoritative = false;

    // True when the caller must perform the restart at `target` now; false when the request was
    // coalesced behind the running one.
    bool begin(std::int64_t target, bool authoritative);
    // The target to restart at next (clearing it), or nothing when there is none or it equals
    // `after`, the target just restarted at.
    std::optional<std::int64_t> takeSettledTarget(std::int64_t after);
    // The restart sequence is over.
    void finish();

    bool operator==(const RestartCoalescer&) const = default;
};

}  // namespace halvex
