// Decoding the catalog summary into the hybrid snapshot, its two failure texts, and the work-set
// operations that name cached work details.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/SHA256.h"
#include "VarnuIOS/catalog/MobileHybridSnapshot.h"
#include "VarnuIOS/model/catalog/CatalogHashing.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "tests/support/catalog/DirectoryFixtures.h"
#include "tests/support/catalog/TestEmbyCatalogClient.h"

namespace hybrid_snapshot_tests {

using namespace varnu;
using namespace varnu::testing;
using platform::JSON;

namespace hybrid_snapshot_tests {
namespace {

// Builds summary documents in memory, decodes them and checks the resulting snapshot or the error
// text. The helpers nest: a directory record is put into an entry, and entries go into a summary
// whose libraries are fixed. The fixture turns that JSON into bytes and passes them to the decoder
// with this session and a test client. Tests that expect success look at the snapshot's maps, and
// the last one also edits those maps to steer the work-set operations. Tests that expect refusal
// compare the text of the error thrown.
const EmbySession session{"https://emby.example/emby", "token", "user-1", "Member", "device-1"};

JSON entry(const std::string& id, const std::string& library, const std::string& workKey, JSON item = JSON::object()) {
    // Set after the caller's fields, so the item's Id agrees with the entry's id, which the
    // decoder demands. Name and Type are only filled in when absent.
    item["Id"] = id;
    if (!item.contains("Name")) item["Name"] = id;
    if (!item.contains("Type")) item["Type"] = "Movie";
    return {{"id", id}, {"libraryID", library}, {"workKey", workKey}, {"item", std::move(item)}};
}

JSON directory(const std::string& workID, const std::string& kind, JSON extra = JSON::object()) {
    JSON record = {{"schemaVersion", 1}, {"workID", workID}, {"kind", kind}, {"title", "作品 " + workID}};
    // Fields in extra replace the defaults of the same name, so a test can override any of them.
    record.update(extra);
    return record;
}

JSON summary(JSON entries) {
    return {{"schemaVersion", 1},
            {"serverKey", fixtureServerKey()},
            {"version", "s-7"},
            {"rootIDs", {"lib-t", "lib-m"}},
            {"updatedAt", 1234.5},
            {"libraries",
             {{{"id", "lib-m"}, {"name", "电影"}, {"collectionType", "movies"}},
              {{"id", "lib-t"}, {"name", "剧集"}},
              {{"id", "lib-p"}, {"name", " 播放列表\n"}},
              {{"id", 5}, {"name", "skipped"}}}},
            {"entries", std::move(entries)}};
}

class HybridSnapshotTest : public ::testing::Test {
protected:
    MobileHybridSnapshot decode(const JSON& document, const std::unordered_map<std::string, MobileHybridUserFlags>& flags = {}) {
        return MobileHybridSnapshot::decode(platform::dataFromString(document.dump()), session, flags, client);
    }
    // Turns the outcome into text, so refusals and success can share one table of expected values.
    // Only ZeroRerid is caught; another exception leaves the helper and fails the test.
    std::string failure(const platform::Data& document) {
        try {
            MobileHybridSnapshot::decode(document, session, {}, client);
        } catch (const ZeroRerid& e) {
            return e.localizedDescription();
        }
        return "decoded";
    }
    std::string failure(const JSON& document) { return failure(platform::dataFromString(document.dump())); }

    TestEmbyCatalogClient client{testPresentationSettings()};
};

}  // namespace

TEST_F(HybridSnapshotTest, GroupsItemsByLibraryWithTheirWorkKeysAndSeasons) {
    JSON entries = JSON::array();
    // The favourite mark sits inside the item itself, to prove below that it is ignored. Marks
    // count only when they come through the separate flags argument, as for b.
    JSON withDirectory = entry("a", "lib-t", "key-a", {{"Type", "Series"}, {"UserData", {{"IsFavorite", true}}}});
    // Season numbers 0, 1900 and -3 lie outside the accepted range, so 1, 2 and 1899 are left.
    withDirectory["directory"] = directory("work-a", "tv", {{"seasonNumbers", {0, 1, 2, 1899, 1900, -3}}, {"contentVersion", "c1"}});
    entries.push_back(withDirectory);
    JSON shown = entry("b", "lib-m", "key-b");
    // The entry belongs to lib-m but its directory names lib-t for display, so it must be grouped
    // under lib-t.
    shown["directory"] = directory("work-b", "movie", {{"displayLibraryID", "lib-t"}});
    entries.push_back(shown);
    JSON unknownDisplay = entry("c", "lib-m", "key-c");
    // An unknown display library is no error: the item falls back to the entry's own lib-m.
    unknownDisplay["directory"] = directory("work-c", "movie", {{"displayLibraryID", "nowhere"}});
    // The directory record has no seasons, and this 4 must not fill the gap.
    unknownDisplay["seasonNumbers"] = JSON::array({4});
    entries.push_back(unknownDisplay);
    JSON loose = entry("d", "lib-m", "key-d");
    // Without a directory record the entry's own seasons are used, under the same range rule: 0 is
    // dropped and 3 stays.
    loose["seasonNumbers"] = JSON::array({3, 0});
    entries.push_back(loose);
    entries.push_back(entry("e", "lib-p", "key-e"));

    JSON document = summary(entries);
    auto snapshot = decode(document, {{"b", {true, false}}});

    // The snapshot keeps the document's bytes as received, next to what was decoded from them.
    EXPECT_EQ(snapshot.data, platform::dataFromString(document.dump()));
    EXPECT_EQ(snapshot.serverKey, fixtureServerKey());
    EXPECT_EQ(snapshot.version, "s-7");
    EXPECT_EQ(snapshot.updatedAt, 1234.5);
    // Roots keep the document's order, lib-t first, although the libraries are listed with lib-m
    // first.
    EXPECT_EQ(snapshot.rootIDs, (std::vector<std::string>{"lib-t", "lib-m"}));
    ASSERT_EQ(snapshot.libraries.size(), 2u) << "the playlist library and the one without a text id are gone";
    EXPECT_EQ(snapshot.libraries[0], (EmbyLibrary{"lib-m", "电影", "movies"}));
    EXPECT_EQ(snapshot.libraries[1], (EmbyLibrary{"lib-t", "剧集", ""}));
    EXPECT_FALSE(snapshot.libraryItems.contains("lib-p"));

    ASSERT_EQ(snapshot.libraryItems["lib-t"].size(), 2u);
    const EmbyMediaItem& a = snapshot.libraryItems["lib-t"][0];
    // The directory kind tv becomes the prefix series, followed by the directory's workID.
    EXPECT_EQ(a.catalogCanonicalID, "series|work-a");
    EXPECT_EQ(a.catalogSeasonNumbers, (std::vector<std::int64_t>{1, 2, 1899}));
    EXPECT_FALSE(a.isFavorite) << "the summary's own marks never reach the parser";
    EXPECT_EQ(snapshot.libraryItems["lib-t"][1].id, "b") << "shown in its display library";
    EXPECT_TRUE(snapshot.libraryItems["lib-t"][1].isFavorite);
    ASSERT_EQ(snapshot.libraryItems["lib-m"].size(), 2u);
    EXPECT_EQ(snapshot.libraryItems["lib-m"][0].id, "c");
    EXPECT_EQ(snapshot.seasons["c"], std::vector<std::int64_t>{}) << "a directory identity takes the directory's seasons";
    EXPECT_EQ(snapshot.seasons["d"], std::vector<std::int64_t>{3});
    // The directory's workID takes the place of the entry's key-a. Entry d has no directory, so
    // its own key stands.
    EXPECT_EQ(snapshot.workKeys["a"], "work-a");
    EXPECT_EQ(snapshot.workKeys["d"], "key-d");
    EXPECT_EQ(snapshot.workKeys["e"], "key-e") << "entries of playlist libraries still count";
}

TEST_F(HybridSnapshotTest, ConfirmedIdentitiesFollowTheEpisodeClassifier) {
    // The same identity goes to v1 and v3, so their different results come from the item's type
    // and name alone.
    JSON identityMovie = {{"status", "confirmed"}, {"rulesVersion", 1}, {"canonicalWorkID", "cw"}, {"kind", "movie"}};
    JSON identityTV = identityMovie;
    identityTV["kind"] = "tv";
    // The S01E02 in the name makes this video look like an episode, which contradicts the kind
    // movie. The tv identity on the similar v2 is accepted.
    JSON episodeMovie = entry("v1", "lib-m", "k1", {{"Type", "Video"}, {"Name", "Show S01E02"}});
    episodeMovie["identity"] = identityMovie;
    JSON episodeTV = entry("v2", "lib-m", "k2", {{"Type", "Video"}, {"Name", "Show S01E03"}});
    episodeTV["identity"] = identityTV;
    JSON film = entry("v3", "lib-m", "k3", {{"Type", "Movie"}, {"Name", "Film"}});
    film["identity"] = identityMovie;
    JSON oldRules = entry("v4", "lib-m", "k4", {{"Type", "Movie"}});
    oldRules["identity"] = identityMovie;
    // The identity differs from v3's in this number alone, and that is enough for it to be
    // ignored. The entry still decodes, just without a canonical id.
    oldRules["identity"]["rulesVersion"] = 2;

    auto snapshot = decode(summary({episodeMovie, episodeTV, film, oldRules}));
    const auto& items = snapshot.libraryItems["lib-m"];
    EXPECT_EQ(items[0].catalogCanonicalID, std::nullopt) << "an episode-like film is no movie work";
    EXPECT_EQ(items[1].catalogCanonicalID, "series|cw");
    EXPECT_EQ(items[2].catalogCanonicalID, "movie|cw");
    EXPECT_EQ(items[3].catalogCanonicalID, std::nullopt);
}

TEST_F(HybridSnapshotTest, RefusesDocumentsThatAreNoSummaryAndIncompleteEntries) {
    // This text is for a document of the wrong shape, down to an entry that is no object. The
    // other is for entries that are objects but lack a field, repeat an id or point to something
    // that does not match.
    const std::string invalid = "影视摘要格式无效";
    const std::string incomplete = "影视摘要条目不完整";
    JSON good = summary({entry("a", "lib-m", "k")});
    struct Case {
        const char* name;
        std::function<void(JSON&)> mutate;
        std::string expected;
    };
    // The unchanged document comes first to show that it decodes, so each later refusal is due to
    // the one change made. Without libraries the error is about the entries, since entry a still
    // names lib-m.
    const Case cases[] = {
        {"as made", [](JSON&) {}, "decoded"},
        {"schema 2", [](JSON& d) { d["schemaVersion"] = 2; }, invalid},
        {"schema as text", [](JSON& d) { d["schemaVersion"] = "1"; }, invalid},
        {"no server key", [](JSON& d) { d.erase("serverKey"); }, invalid},
        {"version a number", [](JSON& d) { d["version"] = 7; }, invalid},
        {"a root that is no text", [](JSON& d) { d["rootIDs"].push_back(3); }, invalid},
        {"entries an object", [](JSON& d) { d["entries"] = JSON::object(); }, invalid},
        {"an entry that is no object", [](JSON& d) { d["entries"].push_back("x"); }, invalid},
        {"empty", [](JSON& d) { d = JSON::object(); }, invalid},
        {"an array", [](JSON& d) { d = JSON::array({1}); }, invalid},
        {"no libraries at all", [](JSON& d) { d.erase("libraries"); }, incomplete},
        {"an id twice", [](JSON& d) { d["entries"].push_back(entry("a", "lib-m", "k")); }, incomplete},
        {"no id", [](JSON& d) { d["entries"][0].erase("id"); }, incomplete},
        {"unknown library", [](JSON& d) { d["entries"][0]["libraryID"] = "lib-x"; }, incomplete},
        {"no work key", [](JSON& d) { d["entries"][0].erase("workKey"); }, incomplete},
        {"no item", [](JSON& d) { d["entries"][0]["item"] = "a"; }, incomplete},
        {"item of another id", [](JSON& d) { d["entries"][0]["item"]["Id"] = "b"; }, incomplete},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps one mutation from leaking into the next.
        JSON document = good;
        c.mutate(document);
        EXPECT_EQ(failure(document), c.expected) << c.name;
    }
    platform::Data oversized = platform::dataFromString(good.dump());
    // Trailing spaces are valid JSON, so the document stays parsable and only its size, one byte
    // over the limit, can cause the refusal.
    oversized.resize(MobileHybridSnapshot::largestDocumentBytes + 1, ' ');
    EXPECT_EQ(failure(oversized), invalid) << "over 32 MiB";
    EXPECT_EQ(failure(platform::dataFromString("{")), invalid);
}

TEST_F(HybridSnapshotTest, DecodesOneHundredThousandEntriesButNoMore) {
    JSON entries = JSON::array();
    // Ids must differ because a repeated one is refused, while the shared work key is allowed. The
    // items carry only an Id, so a missing Name or Type does not drop them.
    for (int i = 0; i < 100'000; ++i) entries.push_back({{"id", std::to_string(i)}, {"libraryID", "lib-m"}, {"workKey", "k"}, {"item", {{"Id", std::to_string(i)}}}});
    JSON document = summary(entries);
    EXPECT_EQ(decode(document).libraryItems["lib-m"].size(), 100'000u);
    // This entry is incomplete as well, yet the expected text is the one for a bad format: the
    // count has to be checked before the entries' contents.
    document["entries"].push_back({{"id", "x"}});
    EXPECT_EQ(failure(document), "影视摘要格式无效");
}

TEST_F(HybridSnapshotTest, WorkItemsAndTheirVersionKey) {
    // These entries share the workID work-s, which gives them one canonical id and replaces the
    // key passed as ignored.
    auto tv = [](const std::string& id, const std::string& version) {
        JSON e = entry(id, "lib-t", "ignored", {{"Type", "Series"}});
        e["directory"] = directory("work-s", "tv", {{"contentVersion", version}});
        return e;
    };
    JSON plain = entry("p", "lib-m", "k-p");
    // The order c, a, b puts b at index 2 and makes ascending ids differ from document order, so
    // the sorting below is really tested.
    auto snapshot = decode(summary({tv("c", "3"), tv("a", "1"), tv("b", "2"), plain}));
    // Items of one work share one work key here, so only the first of them stands for it.
    const EmbyMediaItem& b = snapshot.libraryItems["lib-t"][2];
    // Each work key is listed once. The item asked about comes first and takes work-s, which
    // leaves nothing for a and c.
    EXPECT_EQ(snapshot.workItems(b), std::vector<std::string>{"b"});

    // Distinct work keys: the item first, then the others by ascending id.
    snapshot.workKeys["a"] = "k-a";
    snapshot.workKeys["c"] = "k-c";
    EXPECT_EQ(snapshot.workItems(b), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(snapshot.workItems(snapshot.libraryItems["lib-m"][0]), std::vector<std::string>{"p"}) << "no canonical id";
    MobileHybridSnapshot empty = snapshot;
    // Without work keys an item that has a canonical id yields nothing, whereas p, which has none,
    // still yields itself.
    empty.workKeys.clear();
    EXPECT_TRUE(empty.workItems(b).empty());
    EXPECT_EQ(empty.workItems(snapshot.libraryItems["lib-m"][0]), std::vector<std::string>{"p"});

    // p has no content version and is left out instead of getting an empty one.
    EXPECT_EQ(snapshot.contentVersions({"a", "b", "p"}), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
    // The key hashes id:version pairs in ascending id order, so the order of the ids passed in
    // does not matter.
    const std::string key = "work-v1:" + platform::SHA256::hexDigest("a:1|b:2");
    EXPECT_EQ(snapshot.workSetKey({"b", "a"}), key);
    EXPECT_EQ(snapshot.workSetKey({"a", "b"}), key);
    // When the versions don't cover the ids one to one, the summary's own version serves as the
    // key, so details cached under it are tied to this summary.
    EXPECT_EQ(snapshot.workSetKey({"a", "p"}), "s-7") << "an item without a content version";
    EXPECT_EQ(snapshot.workSetKey({"a", "a"}), "s-7") << "a repeated id";
    // No ids means no version is missing, so this is a regular hashed key and not the fallback.
    EXPECT_EQ(snapshot.workSetKey({}), "work-v1:" + platform::SHA256::hexDigest(""));
}

}  // namespace hybrid_snapshot_tests

}  // namespace hybrid_snapshot_tests
