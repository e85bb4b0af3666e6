// Grouping of items into one card per work, and the pairwise tests of one series or episode.
#include "VarnuIOS/model/emby/EmbyMediaGroup.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "Platform/Foundation/Regex.h"
#include "Platform/Foundation/TextCompare.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/model/emby/EmbyEpisodeClassifier.h"
#include "VarnuIOS/model/emby/EmbyText.h"

namespace varnu {

namespace {

using platform::Regex;

// Folds a list of items into one group per work and answers pairwise whether two items are one
// series or one episode. groups() gathers items with a canonical id by that id and sends the rest
// through bucketGroups(), which compares them by their Facts. Both routes build each result with
// makeGroup(), which picks the representative and sums up the badges, and both order the groups by
// where their first member stood. belongsToSameSeries() uses the same helpers as the buckets, so a
// change to a helper reaches both. Nothing is kept between calls but constant patterns and a digit
// table.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Also works on a group's id, because bucketGroups() adds its suffix at the end. A canonical id is
// used as the group key unchanged, so it counts as a series key only if it begins this way itself.
bool isSeriesKey(std::string_view key) { return startsWith(key, "series|"); }

// What grouping needs of one item, computed once per call.
struct Facts {
    std::string groupKey;
    // Lowercased provider name to lowercased id. Empty for an item with an episode identity, so
    // such an item is matched by its group key alone.
    std::map<std::string, std::string> providers;
    // Lifts the year rule in mayShareGroup() and belongsToSameSeries(): one item with an identity
    // is enough.
    bool hasIdentity = false;
};

Facts factsOf(const EmbyMediaItem& item) {
    return Facts{item.groupKey(), item.providerKeys(), EmbyEpisodeClassifier::identity(item).has_value()};
}

bool hasSeasonMarker(const EmbyMediaItem& a, const EmbyMediaItem& b) {
    // The short form needs the start of the text, white space, a dot, an underscore or a hyphen
    // before it, so "Show S2" counts but "Boss2" does not. One marker in any of the four names is
    // enough for the pair.
    static const Regex marker(R"((?i)(第\s*[0-9一二三四五六七八九十百零〇两]+\s*季|(?:^|[\s._-])(?:season\s*|s)\d+))");
    return marker.hasMatch(a.seriesName + a.name + b.seriesName + b.name);
}

bool shareProvider(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    for (const auto& [name, id] : a) {
        auto found = b.find(name);
        if (found != b.end() && found->second == id) return true;
    }
    return false;
}

// Only a provider that both sides name can conflict. {tmdb 1} against {imdb x} is no conflict and
// no match either, while {tmdb 1, imdb x} against {tmdb 1, imdb y} is both, so callers must test
// for conflicts first.
bool conflictingProviders(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    for (const auto& [name, id] : a) {
        auto found = b.find(name);
        if (found != b.end() && found->second != id) return true;
    }
    return false;
}

// Two works of one title but different years stay apart unless an episode or a season marker
// says they are seasons of one series.
bool apartByYear(const EmbyMediaItem& a, const Facts& fa, const EmbyMediaItem& b, const Facts& fb) {
    // A year below 1 counts as unknown, and a provider id on either side lifts the rule: 2010
    // against 2012 is apart, 2010 against 0 is not.
    return fa.providers.empty() && fb.providers.empty() && a.year >= 1 && b.year >= 1 && a.year != b.year;
}

bool mayShareGroup(const EmbyMediaItem& a, const Facts& fa, const EmbyMediaItem& b, const Facts& fb) {
    // Comes before the provider test, so a film and a series with the same provider number stay
    // apart.
    if (isSeriesKey(fa.groupKey) != isSeriesKey(fb.groupKey)) return false;
    // A shared id outweighs the title: two films listed under different names still meet if both
    // carry the same tmdb id.
    if (shareProvider(fa.providers, fb.providers)) return true;
    if (fa.groupKey != fb.groupKey) return false;
    if (apartByYear(a, fa, b, fb)) return fa.hasIdentity || fb.hasIdentity || hasSeasonMarker(a, b);
    return true;
}

std::vector<std::string> providerIndexKeys(const Facts& facts) {
    std::vector<std::string> keys;
    // The series flag is part of the key, so a film and a series with the same provider number do
    // not even become candidates for each other.
    const char* series = isSeriesKey(facts.groupKey) ? "true" : "false";
    for (const auto& [name, id] : facts.providers) keys.push_back("provider|" + name + "|" + id + "|" + series);
    return keys;
}

// Worked case: A (tmdb 1), B (tmdb 2) and C (no provider) have one group key. A opens bucket 0, B
// conflicts with it and opens bucket 1, and C fits both, so it opens bucket 2 instead of being
// given to either at random. The three buckets share a key, so each group id gets a suffix.
std::vector<EmbyMediaGroup> bucketGroups(const std::vector<EmbyMediaItem>& input) {
    // Repeated ids count once; positions are indexes in the reduced list.
    std::vector<const EmbyMediaItem*> items;
    std::unordered_map<std::string, std::size_t> position;
    items.reserve(input.size());
    for (const auto& item : input) {
        if (position.emplace(item.id, items.size()).second) items.push_back(&item);
    }
    std::vector<Facts> facts;
    facts.reserve(items.size());
    for (const auto* item : items) facts.push_back(factsOf(*item));

    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Items with the most provider ids go first, so the buckets are set up by the best-identified
    // items. If C of the case above went first, A would join it and C would count as tmdb 1 merely
    // because of list order. The stable sort keeps input order among equals.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return facts[a].providers.size() > facts[b].providers.size();
    });

    struct Bucket {
        std::vector<std::size_t> members;
        // The ids of all members together, one per provider name. A newcomer is checked against
        // this union, so it can be refused for an id that just one member carries.
        std::map<std::string, std::string> providers;
    };
    std::vector<Bucket> buckets;
    std::unordered_map<std::string, std::vector<std::size_t>> index;  // key -> bucket numbers, ascending
    for (std::size_t i : order) {
        const Facts& f = facts[i];
        std::vector<std::string> keys{f.groupKey};
        for (auto& key : providerIndexKeys(f)) keys.push_back(std::move(key));
        // A set, because one bucket is often found through several keys. Counted twice, it would
        // look like two fitting buckets and make the match ambiguous.
        std::set<std::size_t> candidates;
        for (const auto& key : keys) {
            auto found = index.find(key);
            if (found != index.end()) candidates.insert(found->second.begin(), found->second.end());
        }
        std::optional<std::size_t> match;
        bool ambiguous = false;
        for (std::size_t b : candidates) {
            if (conflictingProviders(buckets[b].providers, f.providers)) continue;
            // One agreeing member is enough, so a bucket can grow by links: X and Y share a group
            // key, Y and Z share a tmdb id, and all three end up together.
            bool fits = std::any_of(buckets[b].members.begin(), buckets[b].members.end(),
                                    [&](std::size_t m) { return mayShareGroup(*items[m], facts[m], *items[i], f); });
            if (!fits) continue;
            // A second fitting bucket means the item can't be placed with certainty. It then opens
            // a bucket of its own, and the two that fitted are not merged.
            if (match) {
                ambiguous = true;
                break;
            }
            match = b;
        }
        std::size_t target;
        if (match && !ambiguous) {
            target = *match;
        } else {
            target = buckets.size();
            buckets.emplace_back();
        }
        buckets[target].members.push_back(i);
        // emplace keeps an id already held. It can't differ from the new one here, since a
        // conflicting bucket was skipped above.
        for (const auto& [name, id] : f.providers) buckets[target].providers.emplace(name, id);
        // The bucket is listed under all keys of the new member, not just the one that matched, so
        // later items can find it through a title or an id that only this member brought.
        for (const auto& key : keys) {
            auto& list = index[key];
            if (std::find(list.begin(), list.end(), target) == list.end()) list.push_back(target);
        }
    }

    // Counts buckets by the group key of their first member, which is also the base of the group's
    // id below. A count above 1 means that id alone would not be unique.
    std::unordered_map<std::string, std::size_t> keyCount;
    for (const auto& bucket : buckets) ++keyCount[facts[bucket.members.front()].groupKey];

    struct Made {
        std::size_t first;
        EmbyMediaGroup group;
    };
    std::vector<Made> made;
    made.reserve(buckets.size());
    for (const auto& bucket : buckets) {
        const std::string& key = facts[bucket.members.front()].groupKey;
        std::string id = key;
        // Members stand in provider order, so the front one need not be the earliest in the list;
        // the loop looks for the lowest position.
        std::size_t first = bucket.members.front();
        std::vector<EmbyMediaItem> members;
        members.reserve(bucket.members.size());
        const std::string* smallest = nullptr;
        for (std::size_t m : bucket.members) {
            members.push_back(*items[m]);
            first = std::min(first, m);
            if (!smallest || items[m]->id < *smallest) smallest = &items[m]->id;
        }
        // The smallest member id in text order makes the suffix independent of the members' order.
        // Ids are unique after the reduction above, so two buckets can't get the same suffix:
        // "movie|dune|2021" becomes "movie|dune|2021|17" and "movie|dune|2021|42".
        if (keyCount[key] > 1) id += "|" + *smallest;
        made.push_back(Made{first, EmbyMediaGroup::makeGroup(std::move(id), std::move(members))});
    }
    std::stable_sort(made.begin(), made.end(), [](const Made& a, const Made& b) { return a.first < b.first; });
    std::vector<EmbyMediaGroup> out;
    out.reserve(made.size());
    for (auto& m : made) out.push_back(std::move(m.group));
    return out;
}

// Reads numerals up to the hundreds: a digit waits in current until a ten or hundred sign
// multiplies it into total, and a sign without a digit counts as one. "二十三" gives 2, then 20, then
// 20 + 3 = 23; "十" gives 10; "一百零五" gives 100 + 5 = 105. Empty text and any other character, ASCII
// digits included, give none.
std::optional<std::int64_t> chineseNumber(std::string_view text) {
    static const std::map<std::string, std::int64_t> digits = {{"零", 0}, {"〇", 0}, {"一", 1}, {"二", 2},
                                                               {"两", 2}, {"三", 3}, {"四", 4}, {"五", 5},
                                                               {"六", 6}, {"七", 7}, {"八", 8}, {"九", 9}};
    std::int64_t total = 0, current = 0;
    bool any = false;
    for (std::size_t i = 0; i < text.size();) {
        // The lead byte of a UTF-8 sequence tells its length, so the text is cut into whole
        // characters; the numerals looked up here take three bytes each.
        std::size_t length = 1;
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0xE0 && byte < 0xF0) length = 3;
        else if (byte >= 0xC0 && byte < 0xE0) length = 2;
        else if (byte >= 0xF0) length = 4;
        const std::string piece(text.substr(i, length));
        i += length;
        if (auto found = digits.find(piece); found != digits.end()) {
            current = found->second;
        } else if (piece == "十") {
            total += (current == 0 ? 1 : current) * 10;
            current = 0;
        } else if (piece == "百") {
            total += (current == 0 ? 1 : current) * 100;
            current = 0;
        } else {
            return std::nullopt;
        }
        any = true;
    }
    if (!any) return std::nullopt;
    return total + current;
}

}  // namespace

std::map<std::string, std::string> EmbyMediaItem::providerKeys() const {
    std::map<std::string, std::string> keys;
    // An item recognised as an episode gives no keys, which leaves its grouping to the series
    // title in its group key.
    if (!providerIDs || EmbyEpisodeClassifier::identity(*this)) return keys;
    for (const auto& [name, value] : *providerIDs) {
        std::string lowered = text::lower(name);
        if ((lowered == "tmdb" || lowered == "tvdb" || lowered == "imdb") && !value.empty())
            keys[lowered] = text::lower(value);
    }
    return keys;
}

bool EmbyMediaItem::hasUsablePoster() const {
    if (posterURL.empty()) return false;
    auto url = platform::URL::parse(posterURL);
    if (!url) return false;
    // An address outside an "/Images/" path is taken as it is. One inside needs a non-empty tag in
    // its query: ".../Images/Primary?tag=ab" passes, the same without a tag does not.
    if (url->path().find("/Images/") == std::string::npos) return true;
    for (const auto& item : url->queryItems()) {
        if (item.name == "tag" && item.value && !item.value->empty()) return true;
    }
    return false;
}

bool EmbyMediaItem::hasConflictingProviderIDs(const EmbyMediaItem& other) const {
    return conflictingProviders(providerKeys(), other.providerKeys());
}

bool EmbyMediaItem::belongsToSameSeries(const EmbyMediaItem& other) const {
    // Two canonical ids settle the question alone, whether equal or not. With one or none, the
    // tests below decide.
    if (catalogCanonicalID && other.catalogCanonicalID) return *catalogCanonicalID == *other.catalogCanonicalID;
    const Facts a = factsOf(*this), b = factsOf(other);
    if (isSeriesKey(a.groupKey) != isSeriesKey(b.groupKey)) return false;
    // Must come before the shared-id test: items that agree on tmdb but differ on imdb are not one
    // series.
    if (conflictingProviders(a.providers, b.providers)) return false;
    if (shareProvider(a.providers, b.providers)) return true;
    if (apartByYear(*this, a, other, b) && !a.hasIdentity && !b.hasIdentity && !hasSeasonMarker(*this, other))
        return false;
    return a.groupKey == b.groupKey;
}

bool EmbyMediaItem::isSameEpisode(const EmbyMediaItem& other) const {
    if (text::lower(type) != "episode" || text::lower(other.type) != "episode") return false;
    // Season 0 is valid, episode 0 is not. Checking this item's numbers is enough, since the next
    // line requires the other's to be equal.
    if (!parentIndexNumber || *parentIndexNumber < 0 || indexNumber <= 0) return false;
    if (other.parentIndexNumber != parentIndexNumber || other.indexNumber != indexNumber) return false;
    return groupKey() == other.groupKey();
}

std::vector<std::string> EmbyMediaGroup::providerGroupKeys(const EmbyMediaItem& item) {
    return providerIndexKeys(factsOf(item));
}

std::optional<std::int64_t> EmbyMediaGroup::parsedSeasonNumber(std::string_view name) {
    static const Regex chinese(R"(第\s*([0-9一二三四五六七八九十百零〇两]+)\s*季)");
    // Leading zeros are skipped but one digit must remain, so "S04" gives 4 and "S00" gives 0. A
    // run of more than four digits after the zeros does not match.
    static const Regex latin(R"((?i)(?:season\s*|(?:^|[\s._-])s)0*(\d{1,4})(?![0-9]))");
    for (const Regex* pattern : {&chinese, &latin}) {
        auto match = pattern->firstMatch(name);
        if (!match) continue;
        std::string digits = match->group(1).value_or("");
        std::optional<std::int64_t> number;
        if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            // The length limit keeps std::stoll from throwing on a number too large for it. A
            // longer run gives none, and the next pattern is tried.
            number = digits.size() <= 6 ? std::optional<std::int64_t>(std::stoll(digits)) : std::nullopt;
        } else {
            number = chineseNumber(digits);
        }
        if (number) return number;
    }
    return std::nullopt;
}

std::vector<std::int64_t> EmbyMediaGroup::seasonNumbers(const EmbyMediaItem& item) {
    // May return a number twice, for instance once from the catalog and once from the identity;
    // makeGroup() removes repeats through a set.
    std::vector<std::int64_t> numbers = item.catalogSeasonNumbers.value_or(std::vector<std::int64_t>{});
    if (auto identity = EmbyEpisodeClassifier::identity(item)) {
        numbers.push_back(identity->season);
    } else if (text::lower(item.type) == "series") {
        if (auto number = parsedSeasonNumber(item.name)) numbers.push_back(*number);
    }
    return numbers;
}

EmbyMediaGroup EmbyMediaGroup::makeGroup(std::string id, std::vector<EmbyMediaItem> items) {
    EmbyMediaGroup group;
    group.id = std::move(id);
    // An empty list gives a group with only its id set; the code below relies on a first member.
    if (items.empty()) return group;
    // What decides the representative, read once per member: a usable poster, a real series
    // (no episode identity), 4K, the later year; on a full tie the earlier member stays.
    struct Rank {
        bool poster, realSeries, is4K;
        std::int64_t year;
    };
    std::vector<Rank> ranks;
    ranks.reserve(items.size());
    for (const auto& item : items) {
        const bool realSeries = text::lower(item.type) == "series" && !EmbyEpisodeClassifier::identity(item);
        ranks.push_back(Rank{item.hasUsablePoster(), realSeries, item.has4K, item.year});
    }
    // The criteria count strictly in this order: a plain 2001 copy with a usable poster beats a 4K
    // copy from 2020 without one.
    auto beats = [](const Rank& b, const Rank& a) {
        if (b.poster != a.poster) return b.poster;
        if (b.realSeries != a.realSeries) return b.realSeries;
        if (b.is4K != a.is4K) return b.is4K;
        return b.year > a.year;
    };
    std::size_t best = 0;
    for (std::size_t i = 1; i < items.size(); ++i) {
        if (beats(ranks[i], ranks[best])) best = i;
    }
    EmbyMediaItem representative = items[best];
    const std::string type = text::lower(representative.type);
    // Only the copy shown as representative is turned into its classified form; the same item in
    // the group's member list stays as it came.
    if ((type == "movie" || type == "video") && EmbyEpisodeClassifier::identity(representative)) {
        representative = EmbyEpisodeClassifier::classifiedItem(representative, true);
    }
    if (representative.catalogIdentity) group.title = representative.catalogIdentity->title;
    else if (isSeriesKey(group.id)) group.title = representative.groupingTitle();
    else group.title = representative.name;

    // A set, so that knownSeasonNumbers comes out ascending and without repeats.
    std::set<std::int64_t> seasons;
    for (const auto& item : items) {
        for (std::int64_t number : seasonNumbers(item)) seasons.insert(number);
        group.isFavorite = group.isFavorite || item.isFavorite;
        group.hasUnwatched = group.hasUnwatched || !item.isPlayed;
        group.hasHDR = group.hasHDR || item.hasHDR;
        group.has4K = group.has4K || item.has4K;
        // Compared as text, so the result is the latest date only as far as the text order of the
        // dates follows time.
        if (item.dateCreated > group.latestAdded) group.latestAdded = item.dateCreated;
        group.latestYear = std::max(group.latestYear, item.year);
    }
    group.knownSeasonNumbers.assign(seasons.begin(), seasons.end());
    group.representative = std::move(representative);
    group.items = std::move(items);
    return group;
}

std::vector<EmbyMediaGroup> EmbyMediaGroup::groups(const std::vector<EmbyMediaItem>& items) {
    const bool catalogPath = std::any_of(items.begin(), items.end(),
                                         [](const EmbyMediaItem& item) { return item.catalogCanonicalID.has_value(); });
    // Without a canonical id in the list, the buckets give the whole answer, already in order.
    if (!catalogPath) return bucketGroups(items);

    std::unordered_map<std::string, std::size_t> position;
    // emplace keeps the first index of a repeated id, which is the one the order of groups goes
    // by.
    for (std::size_t i = 0; i < items.size(); ++i) position.emplace(items[i].id, i);
    std::vector<std::string> canonicalOrder;
    std::unordered_map<std::string, std::vector<EmbyMediaItem>> byCanonical;
    std::vector<EmbyMediaItem> others;
    for (const auto& item : items) {
        if (!item.catalogCanonicalID) {
            others.push_back(item);
            continue;
        }
        auto& list = byCanonical[*item.catalogCanonicalID];
        // An empty list means the canonical id is new, so each is noted once, in order of
        // appearance; the unordered map alone would lose that order.
        if (list.empty()) canonicalOrder.push_back(*item.catalogCanonicalID);
        list.push_back(item);
    }
    std::vector<EmbyMediaGroup> all;
    for (const auto& canonical : canonicalOrder) all.push_back(makeGroup(canonical, std::move(byCanonical[canonical])));
    for (auto& group : bucketGroups(others)) all.push_back(std::move(group));
    // bucketGroups() counted positions within the others only, so groups are placed again by the
    // full list. With o1, c1, o2 the second bucket item is at 1 among the others but at 2 here,
    // behind the catalog work.
    auto firstPosition = [&](const EmbyMediaGroup& group) {
        std::size_t first = items.size();
        for (const auto& item : group.items) first = std::min(first, position[item.id]);
        return first;
    };
    std::vector<std::pair<std::size_t, std::size_t>> keyed;
    for (std::size_t i = 0; i < all.size(); ++i) keyed.emplace_back(firstPosition(all[i]), i);
    // Sorts light index pairs and moves each group once afterwards. If a catalog group and a
    // bucket group tie through a repeated id, the catalog group stays first.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<EmbyMediaGroup> out;
    out.reserve(all.size());
    for (const auto& [first, i] : keyed) out.push_back(std::move(all[i]));
    return out;
}

std::optional<std::vector<EmbyMediaItem>> EmbyMediaGroup::groupHolding(const std::vector<EmbyMediaItem>& items,
                                                                       const std::string& id) {
    for (auto& group : groups(items)) {
        for (const auto& member : group.items) {
            // The group is a local result, so its items can be moved out; the loop ends with this
            // return.
            if (member.id == id) return std::move(group.items);
        }
    }
    return std::nullopt;
}

bool EmbyMediaGroup::browserOrderedBefore(const EmbyMediaGroup& a, const EmbyMediaGroup& b, EmbyMediaSort order) {
    // Strictly greater, so equal titles give false both ways, as a sort's comparison requires.
    auto byTitle = [&] { return a.title != b.title && a.title > b.title; };
    switch (order) {
        case EmbyMediaSort::recent:
            if (a.latestAdded != b.latestAdded) return a.latestAdded > b.latestAdded;
            return byTitle();
        case EmbyMediaSort::name:
            return platform::localizedStandardCompare(a.title, b.title) == platform::ComparisonResult::orderedAscending;
        case EmbyMediaSort::year:
            if (a.latestYear != b.latestYear) return a.latestYear > b.latestYear;
            return byTitle();
    }
    return false;
}

}  // namespace varnu
