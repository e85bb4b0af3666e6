#pragma once
// The claim of a silver drop earned while watching a video: which drop, in which watching session,
// at which place of that session's schedule, for which item. A plain value.
#include <string>

namespace varnu {

struct EmbySilverDropClaimRequest {
    std::string dropID;
    std::string watchSessionID;
    int dropIndex = 0;
    std::string itemID;
    bool operator==(const EmbySilverDropClaimRequest&) const = default;
};

}  // namespace varnu
