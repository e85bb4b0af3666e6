/*
 * Folds per-server lists into one row or card per work, with isSameEmbyWork deciding what belongs
 * together and embyEpisodeNumbers which episode it is. The merges sort newest first and then group
 * in a single pass, so the first entry met founds a group and later ones are compared with it.
 * That makes the sort part of the result, not just of the display. Follow reminders filter the
 * recent sources first and then pass through the same card building as plain updates.
 */
#include "VarnuIOS/multiemby/MobileEmbyMerges.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <set>
#include <string>

#include "VarnuIOS/multiemby/MobileEmbyWorkIdentity.h"

namespace varnu {

namespace {

// Limits the rows, not the alternatives inside them.
constexpr std::size_t resumeRowLimit = 20;
constexpr std::size_t updateGroupLimit = 10;
constexpr std::int64_t shortestResume = 10'000;
// Milliseconds, compared inclusively: lengths 29,999 apart still count as the same cut, 30,000
// apart do not.
constexpr std::int64_t lengthTolerance = 29'999;

bool inProgress(const EmbyHistoryEntry& entry) {
    if (entry.positionMilliseconds < shortestResume) return false;
    // Without a known length no share can be worked out, so 10 seconds watched are enough.
    if (entry.durationMilliseconds < 1) return true;
    // The casts matter, as integer division would give 0 for every unfinished item. The bound is
    // exclusive: 5,700,000 of 6,000,000 is 0.95 and counts as finished.
    return static_cast<double>(entry.positionMilliseconds) / static_cast<double>(entry.durationMilliseconds) < 0.95;
}

// Expects `row` to be the more recently played of the two, as the newest-first pass provides. An
// unknown length on either side prevents the swap, and equal positions keep the row.
bool replacesRow(const MobileEmbyResume& row, const MobileEmbyResume& entry) {
    if (!isSameMobileEmbyServer(row.source.account, entry.source.account)) return false;
    const std::int64_t rowLength = row.entry.durationMilliseconds;
    const std::int64_t entryLength = entry.entry.durationMilliseconds;
    if (rowLength < 1 || entryLength < 1) return false;
    if (std::llabs(rowLength - entryLength) > lengthTolerance) return false;
    return row.entry.positionMilliseconds < entry.entry.positionMilliseconds;
}

}  // namespace

std::vector<MobileEmbyResume> mergedEmbyResumeRows(const std::vector<MobileEmbyResume>& entries) {
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Indices are sorted, not the records, and the sort is stable so that entries of equal time
    // keep their input order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return entries[a].entry.lastPlayedAt > entries[b].entry.lastPlayedAt;
    });
    std::set<std::string> taken;
    std::vector<MobileEmbyResume> rows;
    for (std::size_t index : order) {
        const MobileEmbyResume& entry = entries[index];
        // Tested before the id is marked as taken, so a finished entry does not hide an older
        // unfinished one of the same source.
        if (!inProgress(entry.entry)) continue;
        if (!taken.insert(entry.source.id()).second) continue;
        // The row goes first because isSameEmbyWork is not symmetric; swapping the arguments can
        // change the grouping.
        auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const MobileEmbyResume& r) { return isSameEmbyWork(r.source, entry.source); });
        if (row == rows.end()) {
            // Goes on instead of stopping: with 20 rows full, older entries can still join one of
            // them as alternatives.
            if (rows.size() >= resumeRowLimit) continue;
            MobileEmbyResume alone = entry;
            alone.alternatives.clear();
            rows.push_back(std::move(alone));
            continue;
        }
        // Episodes must match in season and number, since isSameEmbyWork also accepts two
        // different episodes of one series. Films skip this test.
        if (row->source.item.isEpisode() || entry.source.item.isEpisode()) {
            auto rowNumbers = embyEpisodeNumbers(row->source.item);
            auto entryNumbers = embyEpisodeNumbers(entry.source.item);
            // Older entries of other episodes of the series are dropped: the row stays on the
            // episode played last.
            if (!rowNumbers || !entryNumbers || *rowNumbers != *entryNumbers) continue;
        }
        MobileEmbyResume copy = entry;
        copy.alternatives.clear();
        if (replacesRow(*row, entry)) {
            // The former row is copied before *row is overwritten and its own alternatives are
            // cleared, so they never nest. With the row at 10 minutes and the entry at 25, the
            // entry takes over the row's place in the list and the former row leads its
            // alternatives.
            MobileEmbyResume former = *row;
            MobileEmbyResume replaced = copy;
            former.alternatives.clear();
            replaced.alternatives.push_back(std::move(former));
            for (const auto& alternative : row->alternatives) replaced.alternatives.push_back(alternative);
            *row = std::move(replaced);
        } else {
            row->alternatives.push_back(std::move(copy));
        }
    }
    return rows;
}

// A source without numbers sorts as season 0, episode 0. Equal numbers fall back to the id in both
// directions, which keeps the order strict, as the sort requires.
bool embyUpdateOrder(const MobileEmbySource& a, const MobileEmbySource& b, bool ascending) {
    const auto an = embyEpisodeNumbers(a.item).value_or(std::pair<std::int64_t, std::int64_t>(0, 0));
    const auto bn = embyEpisodeNumbers(b.item).value_or(std::pair<std::int64_t, std::int64_t>(0, 0));
    if (an == bn) return a.id() < b.id();
    return ascending ? an < bn : an > bn;
}

std::optional<MobileEmbyUpdate> embyUpdateRow(const std::vector<MobileEmbySource>& group, bool ascending) {
    if (group.empty()) return std::nullopt;
    std::vector<MobileEmbySource> sorted = group;
    std::stable_sort(sorted.begin(), sorted.end(), [ascending](const MobileEmbySource& a, const MobileEmbySource& b) {
        return embyUpdateOrder(a, b, ascending);
    });
    // Sets, so copies count once: episode 1/5 on two servers and 1/6 on one of them give 2 servers
    // and 2 episodes. A member without numbers adds its server but no episode.
    std::set<std::string> servers;
    std::set<std::string> episodes;
    for (const auto& member : sorted) {
        servers.insert(mobileEmbyServerKey(member.account));
        if (auto numbers = embyEpisodeNumbers(member.item))
            episodes.insert(std::to_string(numbers->first) + "/" + std::to_string(numbers->second));
    }
    return MobileEmbyUpdate{sorted.front(), static_cast<std::int64_t>(servers.size()),
                            static_cast<std::int64_t>(episodes.size())};
}

std::vector<MobileEmbyUpdate> embyUpdateRows(const std::vector<MobileEmbySource>& sources, bool ascending) {
    // Holds the parsed date and the id, so the sort does not work them out again at every
    // comparison. A date that cannot be read counts as 0, the start of 1970.
    struct Added {
        std::int64_t at;
        std::string key;
        std::size_t index;
    };
    std::vector<Added> added;
    added.reserve(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i)
        added.push_back({embyDateMilliseconds(sources[i].item.dateCreated), sources[i].id(), i});
    std::stable_sort(added.begin(), added.end(), [](const Added& a, const Added& b) {
        if (a.at != b.at) return a.at > b.at;
        return a.key < b.key;
    });
    std::vector<std::vector<MobileEmbySource>> groups;
    for (const auto& entry : added) {
        const MobileEmbySource& source = sources[entry.index];
        if (!embyEpisodeNumbers(source.item)) continue;
        auto group = std::find_if(groups.begin(), groups.end(), [&](const std::vector<MobileEmbySource>& g) {
            // The front is the member added last, as the sources arrive newest first; it stands
            // for the whole group.
            return isSameEmbyWork(g.front(), source);
        });
        // Looked up before the limit is tested, so a full list still takes further episodes of the
        // works it has.
        if (group != groups.end()) {
            group->push_back(source);
        } else if (groups.size() < updateGroupLimit) {
            groups.push_back({source});
        }
    }
    std::vector<MobileEmbyUpdate> rows;
    for (const auto& group : groups) {
        if (auto row = embyUpdateRow(group, ascending)) rows.push_back(std::move(*row));
    }
    return rows;
}

std::vector<MobileEmbyUpdate> embyFollowReminders(const std::vector<MobileEmbySource>& recent,
                                                  const std::vector<std::pair<MobileEmbySource, std::int64_t>>& watched,
                                                  const std::vector<std::pair<MobileEmbySource, std::int64_t>>& resumed,
                                                  const std::vector<MobileEmbySource>& favorites) {
    std::vector<MobileEmbySource> kept;
    for (const auto& candidate : recent) {
        auto numbers = embyEpisodeNumbers(candidate.item);
        if (!numbers || candidate.item.isPlayed) continue;
        // Points into the caller's lists, which stay unchanged during the call.
        std::vector<const std::pair<MobileEmbySource, std::int64_t>*> history;
        for (const auto* list : {&watched, &resumed}) {
            for (const auto& pair : *list) {
                if (isSameEmbyWork(candidate, pair.first)) history.push_back(&pair);
            }
        }
        if (history.empty()) {
            if (std::any_of(favorites.begin(), favorites.end(),
                            [&](const MobileEmbySource& f) { return isSameEmbyWork(candidate, f); }))
                kept.push_back(candidate);
            continue;
        }
        // An unreadable date gives 0, and no history time can lie before that, so such a candidate
        // fails below.
        const std::int64_t arrived = embyDateMilliseconds(candidate.item.dateCreated);
        // Every history entry must agree, so a single one can rule the candidate out: no numbers,
        // no known time, or a time at or after its arrival. For season 1 episode 4, having seen
        // 1/3 passes, while 1/4 or 2/1 does not.
        const bool follows = std::all_of(history.begin(), history.end(), [&](const auto* pair) {
            auto seen = embyEpisodeNumbers(pair->first.item);
            if (!seen) return false;
            if (pair->second < 1 || pair->second >= arrived) return false;
            return seen->first < numbers->first || (seen->first == numbers->first && seen->second < numbers->second);
        });
        if (follows) kept.push_back(candidate);
    }
    return embyUpdateRows(kept, true);
}

}  // namespace varnu
