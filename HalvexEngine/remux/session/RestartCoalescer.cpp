/*
 * Lets one restart run at a time and holds a single target requested meanwhile, for the runner to
 * take before it calls finish.
 */
#include "HalvexEngine/remux/session/RestartCoalescer.h"

namespace halvex {

bool RestartCoalescer::begin(std::int64_t target, bool authoritative) {
    if (inFlight) {
        if (authoritative) {
            pending = target;
            // Later ordinary requests cannot replace this target: 5 authoritative, then 9
            // ordinary, leaves 5.
            pendingAuthoritative = true;
        } else if (!pendingAuthoritative) {
            pending = target;
        }
        return false;
    }
    inFlight = true;
    return true;
}

std::optional<std::int64_t> RestartCoalescer::takeSettledTarget(std::int64_t after) {
    if (!pending || *pending == after) return std::nullopt;
    const auto next = *pending;
    // inFlight stays set, so new requests keep queuing until finish.
    pending.reset();
    pendingAuthoritative = false;
    return next;
}

void RestartCoalescer::finish() {
    pending.reset();
    pendingAuthoritative = false;
    inFlight = false;
}

}  // namespace halvex
