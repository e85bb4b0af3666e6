#pragma once
// The claim of a silver drop earned while watching a video: which drop, in which watching
// session, at which place of that session's schedule, on which item. A value record; any thread.
#include <cstdint>
#include <string>

namespace varnu {

struct EmbySilverDropClaimRequest {
    std::string dropID;
    std::string watchSessionID;
    std::int64_t dropIndex = 0;
    std::string itemID;
    bool operator==(const EmbySilverDropClaimRequest&) const = default;
};

}  // namespace varnu
