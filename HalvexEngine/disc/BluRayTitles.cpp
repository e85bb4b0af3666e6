/*
 * Decides which parsed playlists count as titles and in what order. bluRayTitles filters, sorts
 * and numbers them, while longestPlaylist returns one; both drop looping playlists and fall back
 * to the whole list when nothing is left, but the minimum duration applies in bluRayTitles alone.
 * Both work on pointers into the caller's vector and return copies, so nothing refers to that
 * vector after the call.
 */
#include "HalvexEngine/disc/BluRayTitles.h"

#include <algorithm>
#include <map>

namespace halvex {

bool isLoopingPlaylist(const std::vector<std::string>& clipIDs) {
    if (clipIDs.size() < 2) return false;
    std::map<std::string, std::size_t> counts;
    std::size_t highest = 0;
    for (const auto& id : clipIDs) highest = std::max(highest, ++counts[id]);
    // Clips A A A B B loop (3 repeats, 5 < 6); A A A B C D do not (6 is not below 6).
    return highest >= 3 && clipIDs.size() < 2 * highest;
}

std::optional<std::vector<std::int64_t>> bluRayClipSubtractTicks(const std::vector<std::string>& clipIDs,
                                                                 const std::vector<std::uint64_t>& inTimes,
                                                                 const std::vector<std::uint64_t>& cumulativeBefore) {
    if (inTimes.empty() || inTimes.size() != clipIDs.size() || inTimes.size() != cumulativeBefore.size()) {
        return std::nullopt;
    }
    std::vector<std::int64_t> shifts;
    for (std::size_t k = 0; k < inTimes.size(); ++k) {
        // Signed before subtracting, because a later clip's IN may be smaller than the first. IN
        // times 1000 and 400 with 0 and 900 ticks before them give 0 and -1500.
        shifts.push_back((static_cast<std::int64_t>(inTimes[k]) - static_cast<std::int64_t>(inTimes[0])) -
                         static_cast<std::int64_t>(cumulativeBefore[k]));
    }
    return shifts;
}

std::vector<DiscTitle> bluRayTitles(const std::vector<MPLSPlaylist>& playlists) {
    std::vector<const MPLSPlaylist*> kept;
    for (const auto& p : playlists) {
        if (p.durationTicks >= 450000 && !isLoopingPlaylist(p.clipIDs)) kept.push_back(&p);
    }
    if (kept.empty()) {
        for (const auto& p : playlists) kept.push_back(&p);
    }
    // Must run before numbering, as a title's id is its position in this order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const MPLSPlaylist* a, const MPLSPlaylist* b) { return a->durationTicks > b->durationTicks; });
    std::vector<DiscTitle> titles;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto& p = *kept[i];
        DiscTitle title;
        title.id = static_cast<int>(i);
        title.durationTicks = p.durationTicks;
        for (std::size_t c = 0; c < p.chapterStartTicks.size(); ++c) {
            title.chapters.push_back({static_cast<int>(c), p.chapterStartTicks[c]});
        }
        title.bdClipIDs = p.clipIDs;
        title.bdClipSubtractTicks = bluRayClipSubtractTicks(p.clipIDs, p.inTimes, p.cumulativeBefore);
        // Copied when there is one entry per clip, so that an index means the same clip in both
        // lists; otherwise the member keeps its default.
        if (p.cumulativeBefore.size() == p.clipIDs.size()) title.bdClipCumulativeBeforeTicks = p.cumulativeBefore;
        title.streamLanguages = p.streamLanguages;
        titles.push_back(std::move(title));
    }
    return titles;
}

std::optional<MPLSPlaylist> longestPlaylist(const std::vector<MPLSPlaylist>& playlists) {
    std::vector<const MPLSPlaylist*> candidates;
    for (const auto& p : playlists) {
        if (!isLoopingPlaylist(p.clipIDs)) candidates.push_back(&p);
    }
    if (candidates.empty()) {
        for (const auto& p : playlists) candidates.push_back(&p);
    }
    const MPLSPlaylist* best = nullptr;
    for (const auto* p : candidates) {
        // Strictly greater, so the earliest of equally long playlists wins.
        if (!best || p->durationTicks > best->durationTicks) best = p;
    }
    if (!best) return std::nullopt;
    return *best;
}

}  // namespace halvex
