/*
 * Maps each URL's absolute text to the time of its latest verdict, trimming by size on insert and
 * by age on lookup.
 */
#include "HalvexEngine/native/RerouteVerdictMemory.h"

namespace halvex {

void RerouteVerdictMemory::record(const platform::URL& url, std::chrono::nanoseconds at) {
    recordedAt[url.absoluteString()] = at;
    while (static_cast<int>(recordedAt.size()) > capacity) {
        auto oldest = recordedAt.begin();
        // A linear scan for the smallest time: a 33rd URL against a capacity of 32 costs one
        // entry.
        for (auto it = recordedAt.begin(); it != recordedAt.end(); ++it) {
            if (it->second < oldest->second) oldest = it;
        }
        recordedAt.erase(oldest);
    }
}

bool RerouteVerdictMemory::contains(const platform::URL& url, std::chrono::nanoseconds now) {
    const auto found = recordedAt.find(url.absoluteString());
    if (found == recordedAt.end()) return false;
    if (std::chrono::duration<double>(now - found->second).count() <= ttl) return true;
    recordedAt.erase(found);
    return false;
}

}  // namespace halvex
