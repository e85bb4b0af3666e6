#pragma once
// The badges a work's poster card lays over its top leading corner: favourite, 4K, HDR and, for a
// series, how many seasons the app knows of it ("3 季"). The season count joins the seasons the
// group's own items name with those the model recorded for its members (the known-season record,
// item id -> season numbers); only numbers 1 to 1899 count, so specials (0) and years never do.
// Pure functions of their arguments; any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varnu {

struct EmbyMediaGroup;

using KnownSeasonRecords = std::map<std::string, std::vector<std::int64_t>>;

// The distinct season numbers in 1...1899 of the group and of its items' records; none when there
// are none.
std::optional<std::int64_t> knownSeasonCount(const EmbyMediaGroup& group, const KnownSeasonRecords& records);

// "<count> 季".
std::string seasonBadgeText(std::int64_t count);

// The badge texts in their order: "♥" for a favourite, "4K", "HDR", and the season badge for a
// series group (id beginning "series|") that knows 2 seasons or more.
std::vector<std::string> posterBadgeTexts(const EmbyMediaGroup& group, const KnownSeasonRecords& records);

}  // namespace varnu
