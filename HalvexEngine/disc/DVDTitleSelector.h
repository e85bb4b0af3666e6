#pragma once
// Decides which DVD title sets a VIDEO_TS listing holds and in which order: VTS_nn_p.VOB parts
// (p >= 1) grouped by set, parts in order, sets largest first. Pure functions; any thread.
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "HalvexEngine/disc/DiscFile.h"

namespace halvex {

struct DVDTitleSelector {
    struct Part {
        int title = 0;
        int part = 0;
        DiscFile file;
    };
    // A title set: its number and its VOB parts in part order.
    using TitleSet = std::pair<int, std::vector<DiscFile>>;

    // Sets ordered by total size, largest first; equal sizes by set number.
    static std::vector<TitleSet> titleSets(const std::vector<DiscFile>& files);
    // "VTS_nn_p.VOB" in any case -> (nn, p); nothing for anything else.
    static std::optional<std::pair<int, int>> parseVOBName(std::string_view name);
};

}  // namespace halvex
