#pragma once
// EmbyPosterBadges: the badges a grouped poster card lays over its top leading corner, in this
// order: "♥" for a favourite, "4K", "HDR", and for a series the number of seasons known for it
// ("3 季", shown from two seasons on). EmbyModel::posterBadges(group) makes it; the card only
// draws `texts()`. A plain value.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnu {

struct EmbyPosterBadges {
    bool favorite = false;
    bool has4K = false;
    bool hasHDR = false;
    std::optional<std::int64_t> seasonCount;  // present only when the season badge shows

    bool operator==(const EmbyPosterBadges&) const = default;

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        if (favorite) out.emplace_back("♥");
        if (has4K) out.emplace_back("4K");
        if (hasHDR) out.emplace_back("HDR");
        if (seasonCount) out.push_back(std::to_string(*seasonCount) + " 季");
        return out;
    }
};

}  // namespace varnu
