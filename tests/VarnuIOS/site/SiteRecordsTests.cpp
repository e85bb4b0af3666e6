// The site records: identity and equality, their JSON form (the cache's stored form) read back
// exactly, strict decoding, and the error type's texts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "VarnuIOS/site/SiteRecordsJSON.h"
#include "VarnuIOS/site/SiteResourceError.h"

namespace site_records_tests {

using namespace varnu;
using platform::JSON;

namespace {

// The values are chosen to strain the JSON form: quotes and a slash that a writer may escape, text
// outside ASCII, empty strings beside filled ones, and a link with an ampersand. Only the id
// varies, so two samples with the same id are equal.
SiteTorrent sampleTorrent(std::int64_t id) {
    return SiteTorrent{id,          "Title \"/\" 标题",
                       "",          "剧集",
                       402,         "1.37 GB",
                       1024,        3,
                       12345,       "2024-05-01 12:30:45",
                       "免费 · 2X", "https://site.example/details.php?id=1&hit=1",
                       ""};
}

}  // namespace

TEST(SiteRecords, EqualityComparesEveryFieldWhileIdentityIsTheId) {
    SiteTorrent a = sampleTorrent(7);
    SiteTorrent b = a;
    // The sample's poster link is empty, so this changes a single field and leaves the id as it
    // was. The two records are then unequal although they stand for the same torrent.
    b.posterURL = "https://img.example/p.jpg";
    EXPECT_NE(a, b);
    EXPECT_EQ(a.id, b.id);
    // The fields are a list and not a map: a label may occur twice, and both entries stay in their
    // order.
    const SiteTorrentDetail detail{a, "", "", {{"大小", "1 GB"}, {"大小", "2 GB"}}, "x.torrent"};
    EXPECT_EQ(detail.fields[0].label, detail.fields[1].label);
}

TEST(SiteRecords, PagesAndDetailsReadBackExactly) {
    // The second page holds nothing, which checks that empty lists come back as empty lists and
    // are not taken for missing ones.
    const SiteTorrentPage pages[] = {
        SiteTorrentPage{{sampleTorrent(1), sampleTorrent(2)}, {{401, "电影"}, {402, "剧集"}}, 3, true},
        SiteTorrentPage{{}, {}, 1, false},
    };
    // The record goes through text and back, not just through a JSON value, so escaping and number
    // formatting are covered too. A failed decode has no value and therefore never equals the
    // page.
    for (const auto& page : pages)
        EXPECT_EQ(siteRecordFromJSON<SiteTorrentPage>(JSON::parse(toJSON(page).dump())), page);
    const SiteTorrentDetail detail{sampleTorrent(9), "副标题", "简介", {{"类型", "电影"}}, "T.torrent"};
    EXPECT_EQ(siteRecordFromJSON<SiteTorrentDetail>(JSON::parse(toJSON(detail).dump())), detail);
    // One key for each of the thirteen values in the sample. A field added to the record and its
    // JSON form makes this count fail until it is updated.
    EXPECT_EQ(toJSON(sampleTorrent(1)).size(), 13u);
}

TEST(SiteRecords, DecodingIsStrict) {
    JSON torrent = toJSON(sampleTorrent(1));
    EXPECT_TRUE(siteRecordFromJSON<SiteTorrent>(torrent));
    // Each call works on a copy, so the complete torrent stays available for the checks that
    // follow.
    const auto without = [&](const char* key) {
        JSON copy = torrent;
        copy.erase(key);
        return copy;
    };
    // The sample's posterURL is an empty string and reads back well, yet a missing key is refused.
    // Empty and absent are different things here.
    EXPECT_FALSE(siteRecordFromJSON<SiteTorrent>(without("posterURL")));
    // Nothing is converted: digits in a string are no number, 1.5 is no count, a number is no
    // text, and true or null is no integer.
    const std::pair<const char*, JSON> wrongKinds[] = {
        {"id", "1"}, {"seeders", 1.5}, {"title", 3}, {"categoryID", true}, {"id", nullptr}};
    for (const auto& [key, value] : wrongKinds) {
        JSON copy = torrent;
        copy[key] = value;
        EXPECT_FALSE(siteRecordFromJSON<SiteTorrent>(copy)) << key;
    }
    // The line is drawn at the value and not at how it is written: 4.0 is whole and reads as 4,
    // while 1.5 above is refused.
    JSON whole = torrent;
    whole["seeders"] = 4.0;
    EXPECT_EQ(siteRecordFromJSON<SiteTorrent>(whole)->seeders, 4);
    // A 0 does not pass for false, and in the next check one bad item makes the whole page fail
    // instead of being dropped from the list.
    EXPECT_FALSE(
        siteRecordFromJSON<SiteTorrentPage>(JSON::parse(R"({"items":[],"categories":[],"page":1,"hasNextPage":0})")));
    EXPECT_FALSE(siteRecordFromJSON<SiteTorrentPage>(
        JSON::parse(R"({"items":[{}],"categories":[],"page":1,"hasNextPage":false})")));
}

TEST(SiteRecords, ErrorsCarryTheTextShown) {
    EXPECT_EQ(SiteResourceError::authenticationRequired().localizedDescription(), "VARNU Cookie 已失效，请重新导入");
    EXPECT_EQ(SiteResourceError::invalidResponse("种子文件下载失败").localizedDescription(), "种子文件下载失败");
    // The helper takes an exception_ptr and has to find the error's kind inside it. The second
    // error carries exactly the same text under another kind and must be refused, so comparing the
    // message would not do.
    EXPECT_TRUE(isSiteAuthenticationRequired(std::make_exception_ptr(SiteResourceError::authenticationRequired())));
    EXPECT_FALSE(isSiteAuthenticationRequired(
        std::make_exception_ptr(SiteResourceError::invalidResponse("VARNU Cookie 已失效，请重新导入"))));
}

}  // namespace site_records_tests
