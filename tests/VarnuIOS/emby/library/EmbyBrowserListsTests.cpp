// The pure parts under the library screens: grouping items into one card per work, the memo of
// derived lists with its keys, cap and counters, the ordering of grouped lists, and the snapshot
// files (names, debounce, schema).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/emby/library/EmbyMediaLibraryCache.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/EmbyVersionMemory.h"
#include "VarnuIOS/emby/library/WatchBrowserDerivedCache.h"
#include "VarnuIOS/model/emby/EmbyMediaGroup.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"

namespace varnu::testing {
namespace {

using namespace std::chrono_literals;

// The year stays 0 unless given, so items built without one carry no year for grouping or sorting
// to tell them apart by.
EmbyMediaItem item(std::string id, std::string name, std::string type, std::int64_t year = 0) {
    EmbyMediaItem i;
    i.id = std::move(id);
    i.name = std::move(name);
    i.type = std::move(type);
    i.year = year;
    return i;
}

// Takes the item by value and replaces its whole provider map with this single entry, so the
// caller's item keeps its own ids and a second call would drop the first provider instead of
// adding to it.
EmbyMediaItem withProvider(EmbyMediaItem i, std::string name, std::string value) {
    i.providerIDs = std::map<std::string, std::string>{{std::move(name), std::move(value)}};
    return i;
}

// Reduces groups to ids in the order they come, without sorting or removing repeats, so a
// comparison checks the order of the cards, the order inside each card and any id kept twice.
std::vector<std::vector<std::string>> memberIDs(const std::vector<EmbyMediaGroup>& groups) {
    std::vector<std::vector<std::string>> out;
    for (const auto& group : groups) {
        std::vector<std::string> ids;
        for (const auto& member : group.items) ids.push_back(member.id);
        out.push_back(ids);
    }
    return out;
}

TEST(EmbyMediaGrouping, GroupsOneCardPerWork) {
    // The two canonical items match the "loose" item of the last case in name, type and year; the
    // shared catalog id set next is all that can separate them from it.
    EmbyMediaItem canonicalA = item("c1", "Harbor", "Movie", 2019), canonicalB = item("c2", "Harbor", "Movie", 2019);
    canonicalA.catalogCanonicalID = canonicalB.catalogCanonicalID = std::string("work-9");
    struct Case {
        std::string label;
        std::vector<EmbyMediaItem> items;
        std::vector<std::vector<std::string>> groups;
    };
    // Later checks pick cases[3] and cases[4] by position, so new rows belong at the end. The rows
    // also fix finer rules: a repeated id collapses to one member on the bucket path but is kept
    // twice on the catalog path, and a shared imdb id joins copies of 2018 and 2019 although its
    // name and value differ in letter case. In the last row c1 and c2 form the first card even
    // though the loose copy stands between them.
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"repeated id on the bucket path",
         {item("a", "Harbor", "Movie", 2019), item("a", "Harbor", "Movie", 2019)},
         {{"a"}}},
        {"repeated id on the catalog path", {canonicalA, canonicalA}, {{"c1", "c1"}}},
        {"seasons named by markers",
         {item("s1", "Ocean S1", "Series"), item("s2", "Ocean 第二季", "Series")},
         {{"s1", "s2"}}},
        {"same title, other tmdb ids",
         {withProvider(item("x", "Ocean", "Series"), "Tmdb", "1"),
          withProvider(item("y", "Ocean", "Series"), "Tmdb", "2")},
         {{"x"}, {"y"}}},
        {"same title, years apart, no marker",
         {item("p", "Ocean", "Series", 1999), item("q", "Ocean", "Series", 2015)},
         {{"p"}, {"q"}}},
        {"remake", {item("m1", "Harbor", "Movie", 1990), item("m2", "Harbor", "Movie", 2019)}, {{"m1"}, {"m2"}}},
        {"copies with disagreeing years, one imdb id",
         {withProvider(item("v1", "Harbor", "Movie", 2018), "Imdb", "tt1"),
          withProvider(item("v2", "Harbor", "Movie", 2019), "imdb", "TT1")},
         {{"v1", "v2"}}},
        {"catalog and loose copies stay apart",
         {canonicalA, item("loose", "Harbor", "Movie", 2019), canonicalB},
         {{"c1", "c2"}, {"loose"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(memberIDs(EmbyMediaGroup::groups(c.items)), c.groups) << c.label;

    // Both cards have the same type and title, so the first two parts of their ids are equal; only
    // the last part, here the item's own id x or y, keeps the card ids distinct.
    auto twoTmdb = EmbyMediaGroup::groups(cases[4].items);
    EXPECT_EQ(twoTmdb[0].id, "series|ocean|x");
    EXPECT_EQ(twoTmdb[1].id, "series|ocean|y");
    auto seasons = EmbyMediaGroup::groups(cases[3].items);
    // The numbers come from the titles alone, as neither item has a season field set: "S1" gives 1
    // and "第二季" gives 2, so both forms of marker have to be understood.
    EXPECT_EQ(seasons[0].knownSeasonNumbers, (std::vector<std::int64_t>{1, 2}));
    // The provider's name enters the key in lower case ("Tmdb" becomes "tmdb"), which lets servers
    // that spell it differently produce the same key.
    EXPECT_EQ(EmbyMediaGroup::providerGroupKeys(withProvider(item("z", "Ocean", "Series"), "Tmdb", "1396")),
              (std::vector<std::string>{"provider|tmdb|1396|true"}));
}

// The two items agree on title, series name, series id and episode number from the start, so each
// result below depends on the season number alone: unset on both, 0 on both, then 0 against 1. An
// unset season must stay distinct from season 0, or the first check would pass as a match.
TEST(EmbyMediaGrouping, SameEpisodeNeedsNumbersAndOneSeries) {
    EmbyMediaItem a = item("e1", "Pilot", "Episode"), b = item("e2", "Pilot", "Episode");
    a.seriesName = b.seriesName = "Ocean";
    a.seriesID = b.seriesID = "series-1";
    a.indexNumber = b.indexNumber = 3;
    EXPECT_FALSE(a.isSameEpisode(b));  // no season numbers
    a.parentIndexNumber = b.parentIndexNumber = 0;
    EXPECT_TRUE(a.isSameEpisode(b));  // specials count
    b.parentIndexNumber = 1;
    EXPECT_FALSE(a.isSameEpisode(b));
}

// The steps build on each other: the expected counters and sizes include what earlier calls left
// in the memo, so moving or adding a call changes the numbers after it.
TEST(WatchBrowserMemo, KeysCapAndCounters) {
    WatchBrowserDerivedCache memo;
    int builds = 0;
    auto build = [&] {
        ++builds;
        return std::vector<int>{1};
    };
    // The second call with the same key and type must return the stored list without running the
    // builder, which is why the count stays at 1.
    memo.value<std::vector<int>>("recent|name|false", build);
    memo.value<std::vector<int>>("recent|name|false", build);
    EXPECT_EQ(builds, 1);
    memo.value<std::string>("recent|name|false", [] { return std::string("other type"); });  // a miss, overwritten
    EXPECT_EQ(memo.values.size(), 1u);

    memo.value<int>("grid|true|recent|false", [] { return 1; });
    // A named invalidation removes the key beginning with "grid" and leaves the one beginning with
    // "recent", although the removed key also has "recent" further in. It raises the general
    // generation only; the catalog generation waits for a full invalidation.
    memo.invalidate("grid");
    EXPECT_EQ(memo.generation, 1u);
    EXPECT_EQ(memo.catalogGeneration, 0u);
    EXPECT_TRUE(memo.values.contains("recent|name|false"));
    EXPECT_FALSE(memo.values.contains("grid|true|recent|false"));

    // Each full invalidation raises both counters even with nothing to remove: the general one
    // goes from 1 to 3, the catalog one from 0 to 2.
    memo.invalidate();
    memo.invalidate();  // also when empty
    EXPECT_EQ(memo.generation, 3u);
    EXPECT_EQ(memo.catalogGeneration, 2u);

    // The memo is empty here, so 128 distinct keys fill it exactly to its cap. The next new key
    // does not push out a single old entry: everything is dropped first and the new value is left
    // alone, giving size 1 and not 128.
    for (int i = 0; i < 128; ++i) memo.value<int>("k" + std::to_string(i), [&] { return i; });
    EXPECT_EQ(memo.values.size(), 128u);
    memo.value<int>("one more", [] { return 0; });
    EXPECT_EQ(memo.values.size(), 1u);
}

// Four different titles give four cards of one item each, so the lists show the ordering without
// any effect of grouping.
TEST(WatchBrowserMemo, GroupedListsOrderAndReverse) {
    EmbyMediaItem a = item("a", "Alpha", "Movie", 2001), b = item("b", "Beta", "Movie", 2001),
                  c = item("c", "Gamma 10", "Movie", 2003), d = item("d", "Gamma 9", "Movie", 2002);
    // Alpha and Beta share both date and year (2001), which makes them the tie in the recent and
    // year orders; the other two differ in both.
    a.dateCreated = b.dateCreated = "2024-01-01";
    c.dateCreated = "2023-01-01";
    d.dateCreated = "2025-01-01";
    auto titles = [](const std::vector<EmbyMediaGroup>& groups) {
        std::vector<std::string> out;
        for (const auto& g : groups) out.push_back(g.title);
        return out;
    };
    const std::vector<EmbyMediaItem> items{a, b, c, d};
    // Newest date first: 2025, the two of 2024, then 2023. The tie goes to the later title, so
    // Beta precedes Alpha.
    EXPECT_EQ(titles(EmbyModel::sortedGroups(items, EmbyMediaSort::recent, false)),
              (std::vector<std::string>{"Gamma 9", "Beta", "Alpha", "Gamma 10"}));
    // Reversing gives the exact mirror of the list above, ties included: Alpha now comes before
    // Beta.
    EXPECT_EQ(titles(EmbyModel::sortedGroups(items, EmbyMediaSort::recent, true)),
              (std::vector<std::string>{"Gamma 10", "Alpha", "Beta", "Gamma 9"}));
    // Digits in a title compare as numbers, so 9 precedes 10; comparing character by character
    // would put "Gamma 10" first.
    EXPECT_EQ(titles(EmbyModel::sortedGroups(items, EmbyMediaSort::name, false)),
              (std::vector<std::string>{"Alpha", "Beta", "Gamma 9", "Gamma 10"}));
    EXPECT_EQ(titles(EmbyModel::sortedGroups(items, EmbyMediaSort::year, false)),
              (std::vector<std::string>{"Gamma 10", "Gamma 9", "Beta", "Alpha"}));
}

// Each order has a pair of equal groups that must yield false both ways. A sort needs such a
// strict comparison; one that returned true for equals would make std::sort's behaviour undefined.
TEST(WatchBrowserMemo, ThePredicateOfEachOrder) {
    auto group = [](std::string title, std::string added, std::int64_t year) {
        EmbyMediaGroup g;
        g.title = std::move(title);
        g.latestAdded = std::move(added);
        g.latestYear = year;
        return g;
    };
    struct Case {
        EmbyMediaGroup a, b;
        EmbyMediaSort order;
        bool before;
    };
    for (const Case& c : {
             Case{group("x", "2024-02", 0), group("y", "2024-01", 0), EmbyMediaSort::recent, true},
             Case{group("a", "2024-01", 0), group("b", "2024-01", 0), EmbyMediaSort::recent, false},  // b > a
             Case{group("b", "2024-01", 0), group("a", "2024-01", 0), EmbyMediaSort::recent, true},
             Case{group("a", "2024-01", 0), group("a", "2024-01", 0), EmbyMediaSort::recent, false},
             Case{group("Film 2", "", 0), group("film 10", "", 0), EmbyMediaSort::name, true},
             Case{group("film 10", "", 0), group("Film 2", "", 0), EmbyMediaSort::name, false},
             Case{group("Same", "", 0), group("Same", "", 0), EmbyMediaSort::name, false},
             Case{group("a", "", 2001), group("b", "", 1999), EmbyMediaSort::year, true},
             Case{group("b", "", 2001), group("a", "", 2001), EmbyMediaSort::year, true},
             Case{group("a", "", 2001), group("a", "", 2001), EmbyMediaSort::year, false},
         }) {
        EXPECT_EQ(EmbyMediaGroup::browserOrderedBefore(c.a, c.b, c.order), c.before)
            << c.a.title << " / " << c.b.title << " " << rawValue(c.order);
    }
}

TEST(EmbyVersionMemory, KeyedPerServerUserAndWorkAndAppliedWhenOffered) {
    ScratchDirectory scratch{"emby-versions"};
    platform::UserDefaults defaults(scratch.path() / "settings.json");
    const EmbySession session{"https://emby.example.org/emby/", "t", "u1", "n", "d"};
    EmbyMediaItem film = item("f1", "Harbor", "Movie", 2019);
    // The key is the digest of the array as the platform's encoder writes it ("/" as "\/").
    EXPECT_EQ(EmbyRememberedVersion::storageKey(film, session),
              "varnu.emby.version.v2.b6e250fdc0e857b65eb262b5fc102f2ee72397c98477a1a4cbeefca923594849");

    EmbyPlaybackSource source;
    source.mediaSourceID = "ms-1080";
    source.url = "https://emby.example.org/emby/Videos/f1/stream?MediaSourceId=ms-1080";
    // The source starts on ms-1080 and offers it together with ms-4k. A remembered version can
    // only be applied if it is among these variants.
    for (const char* id : {"ms-1080", "ms-4k"}) {
        EmbyPlaybackVariant variant;
        variant.mediaSourceID = id;
        variant.url = std::string("https://emby.example.org/emby/Videos/f1/stream?MediaSourceId=") + id;
        source.variants.push_back(variant);
    }
    EXPECT_EQ(applyingRememberedVersion(source, film, session, defaults), source);  // nothing remembered
    EmbyRememberedVersion::save(film, "ms-4k", session, defaults);
    EXPECT_EQ(applyingRememberedVersion(source, film, session, defaults).mediaSourceID, "ms-4k");
    // A copy of the film in another library shares the key, but a film keeps a choice made on
    // itself only; another user has a key of its own.
    EXPECT_EQ(applyingRememberedVersion(source, item("f2", "Harbor", "Movie", 2019), session, defaults).mediaSourceID,
              "ms-1080");
    // The entry is found through f2 because the key is shared, and its itemID still names f1. That
    // field is what lets the previous check refuse the choice for f2.
    EXPECT_EQ(EmbyRememberedVersion::load(item("f2", "Harbor", "Movie", 2019), session, defaults)->itemID, "f1");
    EXPECT_EQ(applyingRememberedVersion(source, film, EmbySession{session.serverURL, "t", "u2", "n", "d"}, defaults)
                  .mediaSourceID,
              "ms-1080");
    // A disc image keeps its own source.
    EmbyMediaItem disc = film;
    // Only the path differs from the film that was switched to ms-4k above, so the path alone
    // keeps the disc on ms-1080.
    disc.path = "/media/films/Harbor/BDMV/index.bdmv";
    EXPECT_EQ(applyingRememberedVersion(source, disc, session, defaults).mediaSourceID, "ms-1080");
}

class SnapshotFiles : public ::testing::Test {
protected:
    EmbySession session(std::string server, std::string user) {
        return EmbySession{std::move(server), "t", std::move(user), "n", "d"};
    }
    // The selected library id serves as a marker telling one saved snapshot from another after
    // loading; the items by library are left unset.
    EmbyMediaLibraryCacheSnapshot snapshot(std::string selected) {
        EmbyMediaLibraryCacheSnapshot s;
        s.libraries = {EmbyLibrary{"lib", "Films", "movies"}};
        s.selectedLibraryID = std::move(selected);
        return s;
    }
    std::optional<EmbyMediaLibraryCacheSnapshot> load(const EmbySession& s) {
        return platform::blockingWait(cache.loadInBackground(s));
    }

    // Declaration order matters: the cache is built from the scratch path and the clock's address,
    // so both must come before it, and it is destroyed before either of them.
    ScratchDirectory scratch{"emby-snapshots"};
    platform::ManualClock clock;
    EmbyMediaLibraryCache cache{scratch.path() / "snapshots", &clock};
};

TEST_F(SnapshotFiles, OneFilePerAccountWhateverTheAddressSpelling) {
    // The spellings differ in host case, a leading slash and a trailing slash, and still share one
    // file. The user id keeps its case: u1 and U1 are two accounts.
    EXPECT_EQ(cache.fileURL(session("https://Emby.Example.org/emby/", "u1")),
              cache.fileURL(session("/https://emby.example.org/emby", "u1")));
    EXPECT_NE(cache.fileURL(session("https://emby.example.org/emby", "u1")),
              cache.fileURL(session("https://emby.example.org/emby", "U1")));
    // Even this short address gives a name of 64 characters plus a five-character ending, 69 in
    // all.
    EXPECT_EQ(cache.fileURL(session("https://a/emby", "u")).filename().string().size(), 64u + 5u);
}

TEST_F(SnapshotFiles, BurstOfSavesWritesTheLastOnce) {
    const auto account = session("https://emby.example.org/emby", "u1");
    cache.save(snapshot("first"), account);
    clock.advance(100ms);
    cache.save(snapshot("second"), account);
    clock.advance(100ms);
    cache.save(snapshot("third"), account);
    // The clock now stands at 500 ms, with saves made at 0, 100 and 200. The steps hold for a
    // delay above 300 and up to 400 ms: the second save is then due by 500, the third after 500
    // but by 600. A change of the delay outside that range needs new advances here.
    clock.advance(300ms);
    // The first two writes came due and stood down; the drain writes the one save still waiting,
    // the newest, before its delay ends.
    platform::blockingWait(cache.drain());
    auto stored = load(account);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->selectedLibraryID, "third");
    EXPECT_EQ(stored->libraryItemsByID, std::nullopt);
    // Its own write, due now, finds nothing left to write: the file stays the one the drain wrote.
    const auto written = std::filesystem::last_write_time(cache.fileURL(account));
    clock.advance(100ms);
    platform::blockingWait(cache.drain());
    stored = load(account);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->selectedLibraryID, "third");
    EXPECT_EQ(std::filesystem::last_write_time(cache.fileURL(account)), written);
}

TEST_F(SnapshotFiles, OtherSchemaOrBrokenFilesLoadAsNothing) {
    const auto account = session("https://emby.example.org/emby", "u1");
    auto json = snapshot("lib").toJSON();
    // The file is written directly, past the cache's own save, at the path the cache reads for
    // this account. Loading it unchanged first shows that the later refusals come from the edits
    // alone.
    platform::writeFileAtomically(cache.fileURL(account), platform::dataFromString(json.dump()));
    EXPECT_TRUE(load(account));
    json["schemaVersion"] = 2;
    platform::writeFileAtomically(cache.fileURL(account), platform::dataFromString(json.dump()));
    EXPECT_FALSE(load(account));
    // The first 40 characters are an unfinished JSON text; loading it must give an empty result
    // and not throw.
    platform::writeFileAtomically(cache.fileURL(account), platform::dataFromString(json.dump().substr(0, 40)));
    EXPECT_FALSE(load(account));
}

}  // namespace
}  // namespace varnu::testing
