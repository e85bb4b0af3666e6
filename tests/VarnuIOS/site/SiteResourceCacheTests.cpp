// The page and detail cache in the settings (ages on a manual clock, keys, stored form, bounds,
// clearing) and the saved category order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/site/SiteCategoryOrderStore.h"
#include "VarnuIOS/site/SiteResourceCache.h"
#include "VarnuIOS/site/SiteResourceClient.h"

namespace site_resource_cache_tests {

using namespace varnu;
using namespace std::chrono_literals;
using platform::JSON;

namespace {

// The cache is given the address of the clock, so the clock is declared first and outlives it. The
// two prefixes separate pages from details within one settings store.
class SiteResourceCacheTest : public ::testing::Test {
protected:
    platform::UserDefaults defaults{""};  // in memory
    platform::ManualClock clock;
    SiteResourceCache cache{defaults, "varnu.site.cache.page.", "varnu.site.cache.detail.", &clock};

    // The number becomes the torrent's id, its title and the page number at once, so pages made
    // from different numbers never compare equal.
    static SiteTorrentPage page(std::int64_t number) {
        SiteTorrent torrent;
        torrent.id = number;
        torrent.title = "T" + std::to_string(number);
        return SiteTorrentPage{{torrent}, {{1, "电影"}}, number, false};
    }
};

}  // namespace

// The age is measured from the store to the read. With a maximum of 300, an entry read after 300
// seconds is returned and one read after 301 is not.
TEST_F(SiteResourceCacheTest, EntriesAgeOnTheClock) {
    const std::string key = cache.pageKey("parser-v2||0|1");
    cache.store(page(1), key);
    EXPECT_EQ(cache.loadPage(key, 300), page(1));
    clock.advance(300s);
    EXPECT_EQ(cache.loadPage(key, 300), page(1));  // an age equal to the maximum is fresh
    clock.advance(1s);
    EXPECT_FALSE(cache.loadPage(key, 300));
    // The refused entry is still there for a caller that accepts 30 days, so a read that finds an
    // entry too old must not delete it.
    EXPECT_EQ(cache.loadPage(key, 2'592'000), page(1));
    EXPECT_FALSE(cache.loadDetail(key, 2'592'000));  // a page is no detail

    // The entry is written one hour back and read two hours back, so its age is minus one hour. It
    // counts as fresh even for a maximum of 0, and a device clock that is set back does not empty
    // the cache.
    clock.setWallTime(clock.now() - 1h);  // written "in the future" of the reader
    cache.store(page(2), key);
    clock.setWallTime(clock.now() - 1h);
    EXPECT_EQ(cache.loadPage(key, 0), page(2));
}

TEST_F(SiteResourceCacheTest, KeysHashTheListKeyAndNameTheTorrent) {
    EXPECT_EQ(cache.pageKey("parser-v2|abc|0|1"),
              "varnu.site.cache.page." + platform::SHA256::hexDigest("parser-v2|abc|0|1"));
    // A SHA-256 digest in hex has 64 digits whatever the length of the list key, so a long search
    // text does not make a long settings key.
    EXPECT_EQ(cache.pageKey("parser-v2|abc|0|1").size(), std::string("varnu.site.cache.page.").size() + 64);
    // Each variant differs from the first key in one part: the page, the category, a letter of the
    // search, or a trailing space. Any shared key would show one list's results for another.
    for (const char* other : {"parser-v2|abc|0|2", "parser-v2|abc|3|1", "parser-v2|abd|0|1", "parser-v2|abc |0|1"}) {
        EXPECT_NE(cache.pageKey(other), cache.pageKey("parser-v2|abc|0|1")) << other;
    }
    EXPECT_EQ(cache.detailKey(123456), "varnu.site.cache.detail.123456");
}

TEST_F(SiteResourceCacheTest, TheStoredFormIsTheEntryAsJSONBytes) {
    const std::string key = cache.detailKey(5);
    SiteTorrentDetail detail;
    detail.torrent.id = 5;
    detail.downloadFileName = "a/b.torrent";
    cache.store(detail, key);
    const auto bytes = defaults.dataForKey(key);
    ASSERT_TRUE(bytes);
    const auto entry = platform::parseJSON(*bytes);
    ASSERT_TRUE(entry);
    // The entry wraps the record: `savedAt` carries the time that ages are counted from, and the
    // record itself lies under `value`.
    EXPECT_TRUE((*entry)["savedAt"].is_number());
    EXPECT_EQ((*entry)["value"]["downloadFileName"], "a/b.torrent");
    // In the C++ literal the backslash is doubled; the stored text holds a slash with one
    // backslash before it, which JSON reads back as a plain slash.
    EXPECT_NE(platform::stringFromData(*bytes).find("a\\/b.torrent"), std::string::npos);  // the platform's writer

    // This entry parses as JSON but has no value. The very large maximum age makes sure that it is
    // refused for its form and not for being old.
    defaults.setData(key, platform::dataFromString("{\"savedAt\":1}"));
    EXPECT_FALSE(cache.loadDetail(key, 1e12));
    EXPECT_TRUE(defaults.dataForKey(key));  // an undecodable entry stays until overwritten
    // Here the key holds a settings string and no data at all, which also has to read as no entry.
    defaults.setString(key, "not data");
    EXPECT_FALSE(cache.loadDetail(key, 1e12));
}

// Clearing goes by the cache's two prefixes. The category order shares the beginning "varnu.site."
// with them and still has to survive, so a shorter prefix would delete too much.
TEST_F(SiteResourceCacheTest, ClearingLeavesOtherKeysAlone) {
    cache.store(page(1), cache.pageKey("a"));
    cache.store(SiteTorrentDetail{}, cache.detailKey(1));
    defaults.setArray("varnu.site.category-order", JSON::array({1, 2}));
    defaults.setString("varnu.other", "x");
    cache.clear();
    EXPECT_EQ(defaults.allKeys(), (std::vector<std::string>{"varnu.other", "varnu.site.category-order"}));
}

TEST_F(SiteResourceCacheTest, OnlyTheNewestEntriesOfEachKindAreKept) {
    // Five pages more than the limit are stored, so k0 to k4 must go and k5 is the oldest one
    // left. The second between stores gives each entry its own time; with equal times it would be
    // open which one is the oldest.
    for (std::size_t i = 0; i < SiteResourceCache::maximumPages + 5; ++i) {
        cache.store(page(static_cast<std::int64_t>(i)), cache.pageKey("k" + std::to_string(i)));
        clock.advance(1s);
    }
    // The detail is stored when the pages are already at their limit. It neither pushes out a page
    // nor is refused, because each kind is counted by itself.
    cache.store(SiteTorrentDetail{}, cache.detailKey(1));
    std::size_t pages = 0;
    // Searching backwards from position 0 can match at the start alone, so this tests for the
    // prefix. The comparison adds 1 or 0 to the count.
    for (const auto& key : defaults.allKeys()) pages += key.rfind("varnu.site.cache.page.", 0) == 0;
    EXPECT_EQ(pages, SiteResourceCache::maximumPages);
    EXPECT_FALSE(cache.loadPage(cache.pageKey("k0"), 1e9));
    EXPECT_FALSE(cache.loadPage(cache.pageKey("k4"), 1e9));
    EXPECT_TRUE(cache.loadPage(cache.pageKey("k5"), 1e9));
    EXPECT_TRUE(cache.loadDetail(cache.detailKey(1), 1e9));
}

// Saved ids come first in their saved order and the remaining categories follow by name. An order
// that cannot be read must leave the plain order by name.
TEST(SiteCategoryOrderStore, SavedOrderFirstThenNames) {
    platform::UserDefaults defaults("");
    SiteCategoryOrderStore store("varnu.site.category-order", &defaults);
    const std::vector<SiteResourceCategory> categories{{9, "纪录片"}, {5, "动漫"}, {3, "电影"}, {7, "剧集"}};
    const auto ids = [](const std::vector<SiteResourceCategory>& list) {
        std::vector<std::int64_t> out;
        for (const auto& c : list) out.push_back(c.id);
        return out;
    };
    // No saved order: by name (scalar order of 剧 < 动 < 电 < 纪).
    EXPECT_EQ(ids(store.sorted(categories)), (std::vector<std::int64_t>{7, 5, 3, 9}));
    // Just two of the four are saved, as bare ids without names. The result is 7, 3 and then 5
    // before 9, because 动 sorts before 纪.
    store.save({{7, "剧集"}, {3, "电影"}});
    EXPECT_EQ(defaults.arrayForKey("varnu.site.category-order"), JSON::array({7, 3}));
    EXPECT_EQ(ids(store.sorted(categories)), (std::vector<std::int64_t>{7, 3, 5, 9}));
    // Category 7 is in the saved order but not in this list, so it is passed over and nothing is
    // invented for it.
    EXPECT_EQ(ids(store.sorted({{9, "纪录片"}, {5, "动漫"}, {3, "电影"}})), (std::vector<std::int64_t>{3, 5, 9}));
    // A string or a fraction is not read as an id. Had "3" been taken for 3, the result would be
    // 7, 3, 5, 9 and not the order by name.
    for (const JSON& broken : {JSON::array({7, "3"}), JSON::array({7, 1.5})}) {
        defaults.setArray("varnu.site.category-order", broken);
        EXPECT_EQ(ids(store.sorted(categories)), (std::vector<std::int64_t>{7, 5, 3, 9})) << broken.dump();
    }
    // A string where the array belongs is treated as no saved order; it is not split at the comma.
    defaults.setString("varnu.site.category-order", "7,3");
    EXPECT_EQ(ids(store.sorted(categories)), (std::vector<std::int64_t>{7, 5, 3, 9}));
}

}  // namespace site_resource_cache_tests
