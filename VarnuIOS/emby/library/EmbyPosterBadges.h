#pragma once
// EmbyPosterBadges: the badges a grouped poster card lays over its top leading corner, in this
// order: "♥" for a favourite, "4K", "HDR", and for a series the number of seasons known for it
// ("3 季", shown from two seasons on). posterBadges(group, records) makes it; the card only
// draws `texts()`. A plain value.
//
// The season count joins the seasons the group's own items name with those the Emby model
// recorded for its members (its known-season record, item id -> season numbers); only numbers 1
// to 1899 count, so specials (0) and years never do. Pure functions; any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varnu {

struct EmbyMediaGroup;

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

using KnownSeasonRecords = std::map<std::string, std::vector<std::int64_t>>;

// The distinct season numbers in 1...1899 of the group and of its items' records; none when there
// are none.
std::optional<std::int64_t> knownSeasonCount(const EmbyMediaGroup& group, const KnownSeasonRecords& records);

// The group's badges; the season badge for a series group (id beginning "series|") that knows 2
// seasons or more.
EmbyPosterBadges posterBadges(const EmbyMediaGroup& group, const KnownSeasonRecords& records);

}  // namespace varnu
