/*
 * Groups a DVD's VOB files by title set and lists the sets largest first, with each set's files in
 * part order. parseVOBName decides which files belong, and titleSets works from names and lengths
 * without reading contents.
 */
#include "HalvexEngine/disc/DVDTitleSelector.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <string>

namespace halvex {

std::optional<std::pair<int, int>> DVDTitleSelector::parseVOBName(std::string_view name) {
    std::string upper(name);
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The minimum of 8 keeps prefix and suffix from overlapping and the length subtraction below
    // from wrapping.
    if (upper.size() < 8 || upper.rfind("VTS_", 0) != 0 || upper.compare(upper.size() - 4, 4, ".VOB") != 0) {
        return std::nullopt;
    }
    const std::string_view middle = std::string_view(upper).substr(4, upper.size() - 8);
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= middle.size()) {
        auto end = middle.find('_', start);
        if (end == std::string_view::npos) end = middle.size();
        // Empty pieces are dropped, so VTS_01__1.VOB still parses as set 1, part 1.
        if (end > start) pieces.push_back(middle.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.size() != 2) return std::nullopt;
    int numbers[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const auto piece = pieces[i];
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), numbers[i]);
        // The whole piece must be a number that fits an int: 01 gives 1, while 1A is refused.
        if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    }
    return std::make_pair(numbers[0], numbers[1]);
}

std::vector<DVDTitleSelector::TitleSet> DVDTitleSelector::titleSets(const std::vector<DiscFile>& files) {
    std::map<int, std::vector<Part>> groups;
    for (const auto& file : files) {
        const auto parsed = parseVOBName(file.name);
        // Part 0, the set's menu, is left out, so it neither plays nor adds to the size.
        if (!parsed || parsed->second < 1) continue;
        groups[parsed->first].push_back({parsed->first, parsed->second, file});
    }
    struct Set {
        int number;
        std::int64_t total;
        std::vector<DiscFile> files;
    };
    std::vector<Set> sets;
    for (auto& [number, parts] : groups) {
        std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.part < b.part; });
        Set set{number, 0, {}};
        for (const auto& part : parts) {
            // A negative length counts as 0 in the total, but the file stays in the set.
            set.total += std::max<std::int64_t>(part.file.length, 0);
            set.files.push_back(part.file);
        }
        sets.push_back(std::move(set));
    }
    std::stable_sort(sets.begin(), sets.end(), [](const Set& a, const Set& b) {
        // Equal totals go to the lower set number, which keeps the order definite.
        return a.total != b.total ? a.total > b.total : a.number < b.number;
    });
    std::vector<TitleSet> out;
    for (auto& set : sets) out.emplace_back(set.number, std::move(set.files));
    return out;
}

}  // namespace halvex
